// The alerts' routes under /api/alert: the alerts, their counts and
// acknowledgement, the rules, the maintenance windows and the channels.
#include <unordered_map>

#include "alerts/alerts.h"
#include "alerts/maintenance.h"
#include "alerts/rules.h"
#include "api/access.h"
#include "api/handler.h"
#include "api/types.h"
#include "common/parse.h"

namespace alerts {
namespace {

using nlohmann::json;

const common::Error errBadId =
    api::errorResponse::New(400, "error.alert.rule.id", "Неверный формат ID оповещения");
const common::Error errNotFound =
    api::errorResponse::New(404, "error.alert.notFound", "Оповещение не найдено");
const common::Error errResolved =
    api::errorResponse::New(409, "error.alert.resolved", "Оповещение уже снято");
const common::Error errWindowBadId = api::errorResponse::New(
    400, "error.alert.maintenance.id", "Неверный формат ID окна обслуживания");
const common::Error errWindowNotFound = api::errorResponse::New(
    404, "error.alert.maintenance.notFound", "Окно обслуживания не найдено");
const common::Error errNoChannels =
    api::errorResponse::New(400, "error.alert.channels", "Каналы оповещений не настроены");
const common::Error errNotConfigured = api::errorResponse::New(
    400, "error.alert.channels.notConfigured", "Канал уведомлений не настроен");

common::Error BadField(const std::string& field, const std::string& why) {
  return api::errorResponse::New(400, "error.alert.bind",
                                 "Неверное значение поля «" + field + "»: " + why);
}

// The body as a JSON object; an empty body or null is {}.
common::Error BodyOf(http::Context& c, json* out) {
  // Stays unset for an empty body, which the check below treats like null.
  std::optional<json> body;
  if (common::Error err = c.BindJson(&body)) return api::bindError(err);
  if (!body || body->is_null()) {
    *out = json::object();
    return {};
  }
  // Handlers look up keys without checking the type again, and a key lookup on an array or a
  // number would throw.
  if (!body->is_object()) return api::errBind;
  *out = std::move(*body);
  return {};
}

// 0 stands for a moment that has not come, so it is sent as null and not as 1970.
json Instant(int64_t nanos) {
  return nanos == 0 ? json() : json(common::FormatRfc3339(common::Time::FromUnixNanos(nanos)));
}

// The state a viewer sees: pending alerts are not shown at all.
bool Shown(const db::AlertRow& row) { return row.FiredAt != 0; }

struct Names {
  std::unordered_map<int64_t, std::string> stores, cashes;
};

// Reads both lists before filling either map, so an error leaves *out untouched.
common::Error NamesOf(db::Storage* storage, Names* out) {
  std::vector<db::Store> stores;
  std::vector<db::CashWithStore> cashes;
  if (common::Error err = storage->StoreList(&stores)) return err;
  if (common::Error err = storage->CashWithStoreList(&cashes)) return err;
  for (const db::Store& s : stores) out->stores[s.Id] = s.Name;
  for (const db::CashWithStore& c : cashes) out->cashes[c.Id] = c.Name;
  return {};
}

// Id 0 means none and gives null. An id missing from the map is still sent, with an empty name:
// {"id": 12, "name": ""}.
json Named(const std::unordered_map<int64_t, std::string>& names, int64_t id) {
  if (id == 0) return json();
  auto it = names.find(id);
  return {{"id", id}, {"name", it == names.end() ? std::string() : it->second}};
}

// The shape of an alert in both /list and the reply to /:id/ack. ack is null until AckAt is set.
json AlertJson(const db::AlertRow& row, const Names& names) {
  return {{"id", row.Id},
          {"rule", row.Rule},
          {"state", row.State},
          {"store", Named(names.stores, row.Storeid)},
          {"cash", Named(names.cashes, row.Cashid)},
          {"address", row.Address.empty() ? json() : json(row.Address)},
          {"since", Instant(row.Since)},
          {"fired_at", Instant(row.FiredAt)},
          {"resolved_at", Instant(row.ResolvedAt)},
          {"text", row.Text},
          {"ack",
           row.AckAt == 0
               ? json()
               : json{{"by", row.AckBy}, {"at", Instant(row.AckAt)}, {"comment", row.AckComment}}}};
}

void Send(http::Context& c, const json& j) { c.SendJson(200, j.dump()); }

// Reads storage on each call and keeps nothing, so a request sees the rule settings as last
// stored.
common::Error RulesOf(db::Storage* storage, Rules* out) {
  std::vector<db::AlertRuleRow> stored;
  if (common::Error err = storage->AlertRuleList(&stored)) return err;
  std::map<std::string, std::string> settings;
  for (const db::AlertRuleRow& row : stored) settings[row.Rule] = row.Settings;
  *out = Rules::Of(settings);
  return {};
}

// Text that is no number, zero and negatives all give nullopt; the caller picks the 400 that fits
// its kind of id.
std::optional<int64_t> IdOf(const http::Context& c) {
  const std::optional<int64_t> id = common::ParseInt64(c.Param("id"));
  if (!id || *id <= 0) return std::nullopt;
  return id;
}

}  // namespace

// The handlers registered here run long after this returns and hold raw pointers, so the storage,
// access and channels must live as long as the routes are served. channels may be null: /channels
// then shows an empty object and /channels/test is refused.
void Alerts::Routes(http::Group& api, const api::Layers& layers, auth::Access* access,
                    Channels* channels) {
  http::Group& alert = api.SubGroup("/alert");
  // A local copy lets the handlers capture the storage pointer instead of this.
  db::Storage* storage = storage_;

  alert.Post("/list", layers.read(http::Sync([storage](http::Context& c) -> common::Error {
    json body;
    if (common::Error err = BodyOf(c, &body)) return err;
    // Without a state the list holds what is not resolved, acknowledged alerts included.
    std::string state = "active";
    if (body.contains("state")) {
      // A null state is refused, whereas a null store or rule below means no filter.
      if (!body["state"].is_string()) return BadField("state", "нужно active, resolved или all");
      state = body["state"].get<std::string>();
      if (state != "active" && state != "resolved" && state != "all") {
        return BadField("state", "нужно active, resolved или all");
      }
    }
    // The value is not checked against the stores: an unknown ID gives an empty list, and 0 picks
    // the alerts that belong to no store.
    std::optional<int64_t> store;
    if (body.contains("store") && !body["store"].is_null()) {
      if (!body["store"].is_number_integer()) return BadField("store", "нужен числовой ID");
      store = body["store"].get<int64_t>();
    }
    std::optional<std::string> rule;
    if (body.contains("rule") && !body["rule"].is_null()) {
      if (!body["rule"].is_string()) return BadField("rule", "нужно имя правила");
      rule = body["rule"].get<std::string>();
    }
    // The whole table is read and filtered here in memory; the names are loaded once for all rows,
    // not per alert.
    std::vector<db::AlertRow> rows;
    Names names;
    if (common::Error err = storage->AlertList(&rows)) return err;
    if (common::Error err = NamesOf(storage, &names)) return err;
    json list = json::array();
    for (const db::AlertRow& row : rows) {
      if (!Shown(row)) continue;
      const bool resolved = row.State == "resolved";
      // Anything shown that is not "resolved" counts as active; "all" passes both tests.
      if ((state == "active" && resolved) || (state == "resolved" && !resolved)) continue;
      if (store && row.Storeid != *store) continue;
      if (rule && row.Rule != *rule) continue;
      list.push_back(AlertJson(row, names));
    }
    Send(c, {{"now", common::FormatRfc3339(common::Time::Now())}, {"alerts", std::move(list)}});
    return {};
  })));

  alert.Post("/counts", layers.read(http::Sync([storage](http::Context& c) -> common::Error {
    std::vector<db::AlertRow> rows;
    if (common::Error err = storage->AlertList(&rows)) return err;
    int64_t firing = 0, acknowledged = 0;
    for (const db::AlertRow& row : rows) {
      // A comparison adds 0 or 1; a row in any other state counts in neither total.
      firing += row.State == "firing";
      acknowledged += row.State == "acknowledged";
    }
    Send(c, {{"firing", firing}, {"acknowledged", acknowledged}});
    return {};
  })));

  alert.Post("/rules", layers.read(http::Sync([storage](http::Context& c) -> common::Error {
    // Only a starting value, which RulesOf replaces.
    Rules rules = Rules::Of({});
    if (common::Error err = RulesOf(storage, &rules)) return err;
    json list = json::array();
    for (const Rule& r : rules.All()) list.push_back(r.Json());
    Send(c, {{"rules", std::move(list)}});
    return {};
  })));

  alert.Post("/rules/edit", layers.change(http::Sync([storage](http::Context& c) -> common::Error {
    json body;
    if (common::Error err = BodyOf(c, &body)) return err;
    Rules rules = Rules::Of({});
    if (common::Error err = RulesOf(storage, &rules)) return err;
    Rule edited;
    // Edit works on the loaded copy; nothing is stored until it has accepted the body.
    if (common::Error err = rules.Edit(body, &edited)) return err;
    json settings = edited.Json();
    // The name is the row's key, so it is left out of the settings text. The reply calls Json
    // again and therefore still has it.
    settings.erase("rule");
    if (common::Error err = storage->AlertRuleSet({edited.name, settings.dump()})) return err;
    Send(c, edited.Json());
    return {};
  })));

  alert.Post("/maintenance", layers.read(http::Sync([storage](http::Context& c) -> common::Error {
    std::vector<db::MaintenanceRow> rows;
    if (common::Error err = storage->MaintenanceList(&rows)) return err;
    json list = json::array();
    // A row whose weekly text cannot be read is listed with no days instead of failing the whole
    // list.
    for (const db::MaintenanceRow& row : rows) list.push_back(Window::Of(row).Json());
    Send(c, {{"windows", std::move(list)}});
    return {};
  })));

  alert.Post("/maintenance/add",
             layers.change(http::Sync([storage](http::Context& c) -> common::Error {
               json body;
               if (common::Error err = BodyOf(c, &body)) return err;
               Window w;
               if (common::Error err = ParseWindow(body, &w)) return err;
               // Both are loaded only to prove that the ID exists; their contents are not used.
               // ParseWindow has made sure that exactly one of w.store and w.cash is set, so one
               // lookup is enough.
               db::Store store;
               db::CashWithStore cash;
               if (w.store != 0) {
                 if (common::Error err = storage->StoreById(w.store, &store)) return err;
               } else if (common::Error err = storage->CashById(w.cash, &cash)) {
                 return err;
               }
               db::MaintenanceRow row = w.Row();
               if (common::Error err = storage->MaintenanceAdd(&row)) return err;
               // The new ID comes back in the row; w had 0 until here, and the reply must carry
               // the real one for a later remove.
               w.id = row.Id;
               Send(c, w.Json());
               return {};
             })));

  alert.Post("/maintenance/:id/remove",
             layers.change(http::Sync([storage](http::Context& c) -> common::Error {
               const std::optional<int64_t> id = IdOf(c);
               if (!id) return errWindowBadId;
               // Tells a storage failure, passed on as it is, from an ID that has no window,
               // answered 404.
               bool removed = false;
               if (common::Error err = storage->MaintenanceRemove(*id, &removed)) return err;
               if (!removed) return errWindowNotFound;
               Send(c, json::object());
               return {};
             })));

  alert.Post("/channels", layers.read(http::Sync([channels](http::Context& c) -> common::Error {
    Send(c, channels != nullptr ? channels->View() : json::object());
    return {};
  })));

  // Not wrapped in http::Sync like the other handlers, because the outcome comes later through a
  // callback. Each path therefore has to end in a call of done, the early refusals included.
  alert.Post("/channels/test", layers.changeNow([channels](http::ContextPtr c, http::Done done) {
    json body;
    if (common::Error err = BodyOf(*c, &body)) return done(err);
    // A missing channel becomes null and is refused with the non-strings below.
    const json channel = body.value("channel", json());
    if (!channel.is_string() ||
        (channel != "email" && channel != "telegram" && channel != "webhook")) {
      return done(BadField("channel", "нужно email, telegram или webhook"));
    }
    if (channels == nullptr) return done(errNoChannels);
    const std::string name = channel.get<std::string>();
    // A channel that the view does not list reads as an empty object, and so as not configured.
    // Test is reached only for a configured one.
    if (channels->View().value(name, json::object()).value("configured", false) != true) {
      return done(errNotConfigured);
    }
    // May run after the handler has returned, so it holds its own copies of c and done.
    channels->Test(name, [c, done](common::Error err) {
      if (err) {
        // The request was sound and the channel failed, hence a 502 with the channel's own
        // message.
        return done(api::errorResponse::New(502, "error.alert.channels.test", err.Message()));
      }
      Send(*c, {{"ok", true}});
      done({});
    });
  }));

  alert.Post(
      "/:id/ack", layers.change(http::Sync([storage, access](http::Context& c) -> common::Error {
        const std::optional<int64_t> id = IdOf(c);
        if (!id) return errBadId;
        json body;
        if (common::Error err = BodyOf(c, &body)) return err;
        // Carries only the ID and the acknowledgement's fields to storage; the remaining fields
        // keep their defaults.
        db::AlertRow ack;
        ack.Id = *id;
        if (body.contains("comment") && !body["comment"].is_null()) {
          if (!body["comment"].is_string()) return BadField("comment", "нужна строка");
          ack.AckComment = body["comment"].get<std::string>();
        }
        ack.AckBy = api::callerName(access, c);
        ack.AckAt = common::Time::Now().UnixNanos();
        std::vector<db::AlertRow> rows;
        if (common::Error err = storage->AlertList(&rows)) return err;
        // A pending alert is answered 404 just like a missing one, in line with /list, which
        // leaves it out.
        auto it = std::find_if(rows.begin(), rows.end(),
                               [&](const db::AlertRow& r) { return r.Id == *id && Shown(r); });
        if (it == rows.end()) return errNotFound;
        // Storage has the last word, not the state in the list read above: the alert may resolve
        // between the two calls. That it exists is already settled, so a refusal is answered as
        // resolved, 409.
        bool done = false;
        if (common::Error err = storage->AlertAck(ack, &done)) return err;
        if (!done) return errResolved;
        // The row was read before the acknowledgement, so it is brought up to date here with the
        // values just stored and not read again.
        it->State = "acknowledged";
        it->AckBy = ack.AckBy;
        it->AckAt = ack.AckAt;
        it->AckComment = ack.AckComment;
        Names names;
        if (common::Error err = NamesOf(storage, &names)) return err;
        Send(c, AlertJson(*it, names));
        return {};
      })));

  // Answers not found through the read layer too, like the other reads of this group.
  alert.Any("", layers.read(http::Sync([](http::Context&) { return http::NotFound(); })));
}

}  // namespace alerts
