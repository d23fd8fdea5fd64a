// The fleet status routes: the catalogue's terminals with their newest
// stored records (one storage operation) joined with the collection's
// record of their calls (memory only).
#include <unordered_map>

#include "api/handler.h"

namespace api {

common::Error handler::cashStateList(http::Context& c) {
  cashStateListResponse out;
  out.Now = Time::Now();
  std::vector<db::CashNewest> cashes;
  if (common::Error err = storage_->CashNewestListByFilter(c.Query("q"), &cashes)) return err;
  const std::unordered_map<int64_t, stats::CallState> calls = connections_.Terminals();
  out.List.reserve(cashes.size());
  for (db::CashNewest& cash : cashes) {
    auto call = calls.find(cash.Cash.Id);
    out.List.push_back({std::move(cash), call == calls.end()
                                              ? std::nullopt
                                              : std::optional<stats::CallState>(call->second)});
  }
  out.Unknown = connections_.Unknown();
  return sendJson(c, out);
}

common::Error handler::cashState(int64_t id, http::Context&, cashStateResponse* out) {
  db::CashNewest cash;
  if (common::Error err = storage_->CashNewestById(id, &cash)) return err;
  *out = {std::move(cash), connections_.Terminal(id)};
  return {};
}

}  // namespace api
