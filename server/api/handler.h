// The object behind every API route: the storage, the collection's record
// of its calls and the validation facility, and the route handlers in their four shapes:
//   plain:          (context) -> error; writes its own answer
//   id:             (id, context, out) -> error
//   id-and-period:  (id, from, to, out) -> error
//   period:         (from, to, context, out) -> error
// The wrappers of wrappers.h turn the last three into HTTP handlers and
// write *out as the answer.
//
// Thread safety: every handler that touches the storage runs inside its
// request's scheduler task, so at most as many run at once as the
// scheduler has workers (one with store.db); cashServerFetch alone runs
// outside it. Handlers keep no state of their own between calls. The
// handler object is made once by Init and lives as long as the routes.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "api/cash_state.h"
#include "api/cashserver.h"
#include "api/kpi.h"
#include "api/types.h"
#include "api/validate.h"
#include "common/error.h"
#include "common/time.h"
#include "db/json/json.h"
#include "db/storage.h"
#include "db/types.h"
#include "hours/chain_zone.h"
#include "http/http.h"
#include "newest/newest.h"
#include "stats/connections.h"

namespace api {

using common::Time;

class handler {
 public:
  // chain: the zone of the fleet's trends and of the stores that name none.
  // newest: the newest stored record times, which the fleet state reads
  // instead of the storage (newest/newest.h).
  handler(db::Storage* storage, stats::Connections& connections, newest::Times* newest,
          hours::NamedZone chain = hours::MachineZone(), cashServerLimits limits = {})
      : storage_(storage),
        connections_(connections),
        newest_(newest),
        chain_(std::move(chain)),
        limits_(limits) {}

  // Struct validation of a bound record.
  template <class T>
  common::Error Validate(const T& record) const {
    return validator_.Struct(validationFields(record));
  }

  // ---- Catalogue ----
  common::Error cashList(http::Context& c);
  common::Error cashAdd(http::Context& c);
  common::Error cashEdit(int64_t id, http::Context& c, db::CashWithStore* out);
  common::Error cashRemove(int64_t id, http::Context& c, emptyResponse* out);
  common::Error cash(int64_t id, http::Context& c, db::CashWithStore* out);
  common::Error storeList(http::Context& c);
  common::Error storeAdd(http::Context& c);
  common::Error storeEdit(int64_t id, http::Context& c, db::Store* out);
  common::Error storeRemove(int64_t id, http::Context& c, emptyResponse* out);
  // Body {"into": id}: the store's terminals move there and the store goes.
  common::Error storeMerge(int64_t id, http::Context& c, db::Store* out);
  common::Error store(int64_t id, http::Context& c, db::Store* out);

  // ---- Fleet status (handler_state.cpp) ----
  // Query q filters the terminals as cashList does; the body may name the
  // silence that makes a problem (cashStateRequest).
  common::Error cashStateList(http::Context& c);
  common::Error cashStateCounts(http::Context& c);
  common::Error cashState(int64_t id, http::Context& c, cashStateResponse* out);

  // The import from the cash server (cashserver_import.cpp), in two steps
  // so that only the second holds the storage worker:
  // cashServerFetch binds the request and makes the two calls to the cash
  // server (no storage; any thread); cashServerStore adds the fetched
  // terminals to the catalogue and answers (inside the request's task).
  common::Error cashServerFetch(http::Context& c, cashServerLists* out) const;
  common::Error cashServerStore(const cashServerLists& lists, http::Context& c);

  // Resolves the storage's ErrCashAlreadyExists after adding a terminal
  // into a clash of names or of addresses; every other outcome is
  // returned unchanged.
  common::Error cashAddError(const std::string& name, const std::string& store,
                             const std::string& address, const common::Error& err);

  // ---- Statistics of one terminal ----
  common::Error cashStats(int64_t id, const Time& from, const Time& to, db::Stats* out);
  common::Error cashAd(int64_t id, const Time& from, const Time& to, db::AdStats* out);
  common::Error cashDocument(int64_t id, const Time& from, const Time& to,
                             db::BaseDocumentStats* out);
  common::Error cashPosition(int64_t id, const Time& from, const Time& to,
                             db::BasePositionStats* out);
  common::Error cashIntervention(int64_t id, const Time& from, const Time& to,
                                 db::InterventionStats* out);
  common::Error cashMessage(int64_t id, const Time& from, const Time& to, db::MessageStats* out);
  common::Error cashSession(int64_t id, const Time& from, const Time& to, db::CashSessionList* out);

  // ---- Statistics of the fleet, or of one store's terminals ----
  common::Error stats(const baseStatsRequest& p, http::Context& c, db::Stats* out);
  common::Error ad(const baseStatsRequest& p, http::Context& c, db::AdStats* out);
  common::Error adPlaylist(const baseStatsRequest& p, http::Context& c, db::AdStatsPlaylist* out);
  common::Error adName(const baseStatsRequest& p, http::Context& c, db::AdStatsName* out);
  common::Error intervention(const baseStatsRequest& p, http::Context& c,
                             db::InterventionStats* out);
  common::Error interventionType(const baseStatsRequest& p, http::Context& c,
                                 db::InterventionTypeStats* out);
  common::Error document(const baseStatsRequest& p, http::Context& c, db::DocumentStats* out);
  common::Error position(const baseStatsRequest& p, http::Context& c, db::PositionStats* out);
  common::Error messageStats(const baseStatsRequest& p, http::Context& c, db::MessageStats* out);
  common::Error messageText(const baseStatsRequest& p, http::Context& c, db::MessageStatsText* out);
  common::Error session(const baseStatsRequest& p, http::Context& c, db::SessionStats* out);
  // ---- Trends (handler_trend.cpp) ----
  common::Error trend(http::Context& c);
  common::Error storeTrend(int64_t id, http::Context& c, db::Trend* out);
  common::Error cashTrend(int64_t id, http::Context& c, db::Trend* out);
  // ---- Key figures (handler_kpi.cpp, api/kpi.h) ----
  // The fleet's or the body's store's figures of the period, of the one
  // just before it and of the same one a week earlier.
  common::Error kpi(const baseStatsRequest& p, http::Context& c, kpiResponse* out);
  // Every store's figures of the period and of the one just before; the
  // body's store is ignored.
  common::Error storeRanking(const baseStatsRequest& p, http::Context& c,
                             kpiRankingResponse* out);

 private:
  // The silence of the state request's body (kDefaultSilent without one)
  // and, when only is given, its checked choice of terminals.
  common::Error silenceOf(http::Context& c, common::Duration* out,
                          std::optional<std::string>* only = nullptr);
  // Every terminal's state at now with the request's filter and silence;
  // only as silenceOf.
  common::Error fleetStates(http::Context& c, cashStateListResponse* out,
                            std::optional<std::string>* only = nullptr);
  // Binds the trend body, splits its period and asks the storage.
  common::Error trendOf(db::TrendScope scope, int64_t id, http::Context& c, db::Trend* out);

  db::Storage* const storage_;
  stats::Connections& connections_;
  newest::Times* const newest_;
  const hours::NamedZone chain_;
  validator validator_;
  const cashServerLimits limits_;
};

// The answer to a body that BindJson refused.
inline common::Error bindError(const common::Error& err) {
  return err.Is(http::UnsupportedMediaType()) ? errBindContentType : errBind;
}

// Binds the request body into *out and validates it. Only the body is
// read; an empty body or JSON null binds nothing. A body that is not
// declared as JSON is errBindContentType; any other failure (malformed
// JSON, a value of the wrong type, a broken rule) is errBind.
template <class T>
common::Error bind(const handler& h, http::Context& c, T* out) {
  std::optional<nlohmann::json> body;
  if (common::Error err = c.BindJson(&body)) return bindError(err);
  if (body && !body->is_null()) {
    if (!body->is_object() || ReadJson(*body, out)) return errBind;
  }
  if (h.Validate(*out)) return errBind;
  return {};
}

// Writes v as the JSON answer with status 200; nothing is sent when it
// cannot be encoded, and that error is returned.
template <class T>
common::Error sendJson(http::Context& c, const T& v) {
  std::string text;
  if (common::Error err = WriteJson(v, &text)) return err;
  c.SendJson(200, std::move(text));
  return {};
}

}  // namespace api
