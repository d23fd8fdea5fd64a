// The route /api/cash/add/multiple/cashserver: every self-checkout terminal
// of the cash server, with its store, added to or updated in the catalogue.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/cashserver.h"
#include "api/errors.h"
#include "api/handler.h"

namespace api {
namespace {

// A terminal is known across imports by its cash-server id, and its store
// by its shop id: an entry without either (a JSON null included) cannot be
// stored, and is reported as an unreadable answer.
bool usable(const csCash& cs) { return !cs.Id.empty() && !cs.ParentId.empty(); }

// Shop id -> store name. A name the catalogue would refuse is replaced by
// the shop id (with a warning); a later entry for an id replaces an
// earlier one. Entries without an id (a JSON null included) name no
// terminal's shop and are left out.
std::map<std::string, std::string> storeNames(const std::vector<csKeyValue>& shops) {
  std::map<std::string, std::string> names;
  for (const csKeyValue& shop : shops) {
    if (shop.Key.empty()) continue;
    if (db::CheckStoreName(shop.Value)) {
      names[shop.Key] = shop.Value;
    } else {
      Log().Warnf("Невозможно создать магазин \"%s\". Будет использовано имя \"%s\"", shop.Value,
                  shop.Key);
      names[shop.Key] = shop.Key;
    }
  }
  return names;
}

}  // namespace

common::Error handler::cashServerFetch(http::Context& c, cashServerLists* out) const {
  cashAddCsRequest request;
  if (common::Error err = bind(*this, c, &request)) return err;
  std::string baseUrl;
  if (common::Error err = cashServerBaseUrl(request.Address, &baseUrl)) return err;
  const std::string authorization = authorizationBasic(request.User, request.Password);

  std::vector<csCash>& cashes = out->Cashes;
  if (common::Error err = restPostJson(
          baseUrl + kCashServerCashListPath, authorization, kCashServerCashListBody,
          [&cashes](const nlohmann::json& j) { return ReadJson(j, &cashes); }, limits_)) {
    return err;
  }
  std::vector<csKeyValue>& shops = out->Shops;
  return restPostJson(
      baseUrl + kCashServerStoreListPath, authorization, kCashServerStoreListBody,
      [&shops](const nlohmann::json& j) { return ReadJson(j, &shops); }, limits_);
}

common::Error handler::cashServerStore(const cashServerLists& lists, http::Context& c) {
  const std::vector<csCash>& cashes = lists.Cashes;
  const std::map<std::string, std::string> names = storeNames(lists.Shops);

  cashAddCsResponse response;
  for (const csCash& cs : cashes) {
    if (!usable(cs)) {
      errorResponse answer = *convertError(errCashServerBadResponse);
      Log().Error(answer.Text);
      response.Errors.push_back({cs, std::move(answer)});
    }
  }

  // Passes until one stores nothing new: a terminal may be free to take its
  // name or address only after a later entry has moved another one away.
  std::set<std::string> stored;
  std::map<std::string, errorCashAddCs> failures;
  size_t storedBefore = 0;
  do {
    storedBefore = stored.size();
    for (const csCash& cs : cashes) {
      if (!usable(cs) || stored.count(cs.Id) > 0) continue;
      const auto name = names.find(cs.ParentId);
      const std::string& store = name != names.end() ? name->second : cs.ParentId;
      db::CashWithStore added;
      common::Error err = checkCashLengths(cs.Name, store, cs.Ip);
      if (!err) err = storage_->CsCashAdd(cs.ParentId, cs.Id, cs.Name, store, cs.Ip, &added);
      if (err.ok()) {
        response.Cashs.push_back(std::move(added));
        stored.insert(cs.Id);
        failures.erase(cs.Id);
        continue;
      }
      errorResponse answer = *convertError(cashAddError(cs.Name, store, cs.Ip, err));
      const auto known = failures.find(cs.Id);
      if (known == failures.end() || known->second.Error.Code != answer.Code) {
        Log().Error(answer.Text);
        failures.insert_or_assign(cs.Id, errorCashAddCs{cs, std::move(answer)});
      }
    }
  } while (stored.size() != storedBefore);

  for (auto& [id, failure] : failures) response.Errors.push_back(std::move(failure));
  return sendJson(c, response);
}

}  // namespace api
