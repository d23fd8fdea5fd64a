// The Storage operations written once over a Backend (backend.h): the
// catalogue of stores and terminals (catalogue.cpp: look-ups, filtered
// lists, the terminals' newest record times, changes and the cash-server
// import), the collected records' writes and newest-record look-ups
// (records.cpp), the statistics (stats.cpp), the trends (trends.cpp), the
// summaries' folding and the readiness check (upkeep.cpp).
//
// Catalogue:
// Every change of more than one statement runs in one transaction, rolled
// back on every way out unless committed, so a failure leaves the catalogue
// as it was. The steps that look a row up and insert it when missing (a
// store made on first use) look again when another writer was first; the
// import's merges are the backend's (Backend::MergeCsStore, MergeCsCash).
//
// Statistics:
// Every operation follows one procedure: a per-terminal operation first
// checks that the terminal exists (CashById, which logs its own failure),
// an overall one with a store that the store does (StoreById, likewise);
// then the result is built in a local record whose lists and maps exist
// before any row is read; each block statement fills its block from its
// single row (no row: the window is empty, the block stays zero); each
// breakdown statement adds one separately allocated block per row, in the
// order the backend delivers them (ascending by the grouping key); a
// drill-down whose block found no row looks its item up (a failing look-up
// counts as found). Only a complete result reaches the caller; a failure
// drops it and, for the operations that log theirs (db/storage.h), is
// logged under the backend's logger first.
//
// The filtered lists find the filter anywhere in a text as LIKE '%filter%'
// without ESCAPE finds it ('%' any run of characters, '_' exactly one),
// letters of every alphabet in either case (db/casefold.h), in time linear
// in the text for each character of the filter. They match here, over the
// catalogue read whole, so both backends match by the same rule.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/core/backend.h"
#include "db/records.h"
#include "db/stats/requests.h"
#include "db/storage.h"
#include "db/types.h"

namespace db {

// The parameters of a change of a store's time: the values, and which of
// them the change sets (one not set is bound as NULL and keeps what is
// stored).
struct StoreTimeRequest {
  int64_t Storeid = 0;                       // storeid
  NullString Zone;                           // zone
  std::optional<hours::OpeningHours> Hours;  // hours
  bool SetZone = false;                      // set_zone
  bool SetHours = false;                     // set_hours

  static StoreTimeRequest Of(int64_t id, const StoreTimeChange& change);
};

template <>
std::span<const Field<StoreTimeRequest>> FieldsOf<StoreTimeRequest>();

// The parameters of moving the terminals of one store into another.
struct StoreMoveRequest {
  int64_t Storeid = 0;  // storeid: the store they leave
  int64_t Into = 0;     // into
};

template <>
std::span<const Field<StoreMoveRequest>> FieldsOf<StoreMoveRequest>();

namespace core {

// Whether text contains pattern as LIKE without ESCAPE finds it, both
// already case-folded: '%' any run of characters, '_' exactly one (read
// from UTF-8 as SQLite reads it). At most text × pattern steps whatever
// the pattern.
bool Like(std::string_view text, std::string_view pattern);

// The operations over the storage's backend. Each operation logs its own
// failure before returning it, under the backend's logger: at error level,
// but for the look-ups by address and by name (debug: a miss there is an
// answer) and the import (trace throughout).
class CommonStorage : public Storage {
 public:
  // ---- Collected records (records.cpp) ----
  // Each add is a group of one (RecordsAdd). A record that fails in a
  // group is logged (the error alone), and so is the group's own failure.
  Error AdAdd(Ad* ad) final;
  Error AdLast(int64_t cashid, Ad* out) final;
  Error DocumentAdd(Document* doc) final;
  Error DocumentLast(int64_t cashid, Document* out) final;
  Error InterventionAdd(Intervention* in) final;
  Error InterventionLast(int64_t cashid, Intervention* out) final;
  Error PositionAdd(Position* pos) final;
  Error PositionLast(int64_t cashid, Position* out) final;
  Error SessionAdd(Session* s) final;
  Error SessionLast(int64_t cashid, Session* out) final;
  void RecordsAdd(std::span<Record> records, std::vector<Error>* errs) final;

  // ---- Summaries and readiness (upkeep.cpp) ----
  // A failed step is logged; Health's failure is its answer, not logged.
  Error SummarizeStep(bool* done) final;
  // The backend's own check, then the failure its statements reported
  // last, until it is over (db/health.h).
  Error Health() final;

  // ---- Retention (retention.cpp) ----
  void SetRetentionDays(int days) final { retention_days_ = days; }
  Error RetireStep(bool* done) final;

  // ---- Trends (trends.cpp) ----
  // The scope's store or terminal must exist (db/trend/summary_trend.h);
  // failures are logged.
  Error Trend(TrendScope scope, int64_t id, const TrendPeriod& period, db::Trend* out) final;
  Error FirstRecord(TrendScope scope, int64_t id, std::optional<Time>* out) final;
  Error TrendByCash(const TrendPeriod& period, std::map<int64_t, db::Trend>* out) final;

  // ---- Catalogue (catalogue.cpp) ----
  Error CashByAddress(const std::string& address, CashWithStore* out) final;
  Error CashById(int64_t id, CashWithStore* out) final;
  Error CashByName(const std::string& name, const std::string& store, CashWithStore* out) final;
  Error CashEdit(int64_t id, const std::string& name, const std::string& store,
                 const std::string& address, CashWithStore* out) final;
  Error CashRemove(int64_t id) final;
  Error CashWithStoreAdd(const std::string& name, const std::string& store,
                         const std::string& address, CashWithStore* out) final;
  Error CashWithStoreById(int64_t id, CashWithStore* out) final;
  Error CashWithStoreList(std::vector<CashWithStore>* out) final;
  Error CashWithStoreListByFilter(const std::string& filter,
                                  std::vector<CashWithStore>* out) final;
  Error CashNewestListByFilter(const std::string& filter, std::vector<CashNewest>* out) final;
  Error CashNewestById(int64_t id, CashNewest* out) final;
  Error CsCashAdd(const std::string& cs_storeid, const std::string& cs_cashid,
                  const std::string& name, const std::string& store, const std::string& address,
                  CashWithStore* out) final;
  Error StoreAdd(const std::string& name, Store* out) final;
  Error StoreById(int64_t id, Store* out) final;
  Error StoreByName(const std::string& name, Store* out) final;
  Error StoreEdit(int64_t id, const std::string& name, Store* out) final;
  Error StoreList(std::vector<Store>* out) final;
  Error StoreListByFilter(const std::string& filter, std::vector<StoreWithCashs>* out) final;
  Error StoreRemove(int64_t id) final;
  Error StoreMerge(int64_t id, int64_t into, Store* out) final;
  Error StoreSetTime(int64_t id, const StoreTimeChange& change, Store* out) final;

  // ---- Alerts (alerts.cpp) ----
  Error AlertList(std::vector<AlertRow>* out) final;
  Error AlertSave(std::span<AlertRow> rows, int64_t prune_before) final;
  Error AlertAck(const AlertRow& ack, bool* done) final;
  Error AlertRuleList(std::vector<AlertRuleRow>* out) final;
  Error AlertRuleSet(const AlertRuleRow& rule) final;
  Error MaintenanceList(std::vector<MaintenanceRow>* out) final;
  Error MaintenanceAdd(MaintenanceRow* window) final;
  Error MaintenanceRemove(int64_t id, bool* removed) final;
  Error AlertLeaseTake(const AlertLease& lease, bool* held) final;
  Error AlertActivity(const DateWindow& window, std::vector<CashCount>* receipts,
                      std::vector<CashCount>* interventions) final;

  // The terminals of one store (logged as the lists).
  Error CashWithStoreListByStoreId(int64_t storeid, std::vector<CashWithStore>* out);

  // ---- Statistics (stats.cpp) ----
  using Storage::AdStats;
  using Storage::AdStatsByName;
  using Storage::AdStatsByPlaylist;
  using Storage::DocumentStats;
  using Storage::InterventionStats;
  using Storage::InterventionStatsByType;
  using Storage::MessageStats;
  using Storage::MessageStatsByText;
  using Storage::PositionStats;
  using Storage::SessionStats;
  using Storage::Stats;
  Error Stats(const Time& from, const Time& to, std::optional<int64_t> store, db::Stats* out) final;
  Error CashStats(int64_t cashid, const Time& from, const Time& to, db::Stats* out) final;
  Error AdStats(const Time& from, const Time& to, std::optional<int64_t> store,
                db::AdStats* out) final;
  Error CashAdStats(int64_t cashid, const Time& from, const Time& to, db::AdStats* out) final;
  Error DocumentStats(const Time& from, const Time& to, std::optional<int64_t> store,
                      db::DocumentStats* out) final;
  Error CashDocumentStats(int64_t cashid, const Time& from, const Time& to,
                          BaseDocumentStats* out) final;
  Error PositionStats(const Time& from, const Time& to, std::optional<int64_t> store,
                      db::PositionStats* out) final;
  Error CashPositionStats(int64_t cashid, const Time& from, const Time& to,
                          BasePositionStats* out) final;
  Error SessionStats(const Time& from, const Time& to, std::optional<int64_t> store,
                     db::SessionStats* out) final;
  Error CashSessionList(int64_t cashid, const Time& from, const Time& to,
                        db::CashSessionList* out) final;
  Error InterventionStats(const Time& from, const Time& to, std::optional<int64_t> store,
                          db::InterventionStats* out) final;
  Error CashInterventionStats(int64_t cashid, const Time& from, const Time& to,
                              db::InterventionStats* out) final;
  Error MessageStats(const Time& from, const Time& to, std::optional<int64_t> store,
                     db::MessageStats* out) final;
  Error CashMessageStats(int64_t cashid, const Time& from, const Time& to,
                         db::MessageStats* out) final;
  Error AdStatsByName(const std::string& name, const Time& from, const Time& to,
                      std::optional<int64_t> store, AdStatsName* out) final;
  Error AdStatsByPlaylist(const std::string& playlist, const Time& from, const Time& to,
                          std::optional<int64_t> store, AdStatsPlaylist* out) final;
  Error InterventionStatsByType(InterventionType type, const Time& from, const Time& to,
                                std::optional<int64_t> store, InterventionTypeStats* out) final;
  Error MessageStatsByText(const std::string& text, const Time& from, const Time& to,
                           std::optional<int64_t> store, MessageStatsText* out) final;

 protected:
  // The backend the calling thread's operation runs on.
  virtual Backend* backend() = 0;

 private:
  Error logged(logger::Level level, Error err);
  // Records (records.cpp).
  Error add(Ad* rec);
  Error add(Document* rec);
  Error add(Intervention* rec);
  Error add(Position* rec);
  Error add(Session* rec);
  template <class R>
  Error insert(Sql sql, R* rec);
  template <class R>
  Error addAlone(R* rec);
  // One pass of RecordsAdd, with a savepoint per record or without; false
  // when a pass without them met a failure (nothing stored: the group is
  // to be stored again with them).
  bool addGroup(std::span<Record> records, std::vector<Error>* errs, bool savepoints);
  template <class R>
  Error last(Sql sql, int64_t cashid, R* out);
  Error cashLookup(Sql sql, const CashWithStore& key, logger::Level level, CashWithStore* out);
  Error storeLookup(Sql sql, const Store& key, Store* out);
  Error storeStep(const std::string& store, CashWithStore* out);
  Error cashPut(Sql sql, CashWithStore rec, const std::string& store, const Error& missing,
                CashWithStore* out);
  // The terminals that read gives (logging its own failure), each with the
  // newest record dates of every kind, in one snapshot.
  using CashReader = std::function<Error(std::vector<CashWithStore>*)>;
  Error cashNewestRows(const CashReader& read, std::vector<CashNewest>* out);
  // Statistics (stats.cpp): the steps of an operation read into *result
  // in one reading of the backend, then *result handed over, or the
  // failure logged where the operation logs; an overall operation's store
  // checked first (ErrStoreNotFound, logged) and named in req, a terminal's
  // operation's terminal (CashById).
  enum class Logging { kLogged, kSilent };
  template <class Req, class Result, class... Steps>
  Error readStats(const Req& req, StatsForm form, Logging logging, Result* result, Result* out,
                  const Steps&... steps);
  template <class Req, class Result, class... Steps>
  Error overall(Req req, std::optional<int64_t> store, Logging logging, Result* result,
                Result* out, const Steps&... steps);
  template <class Result, class... Steps>
  Error ofTerminal(int64_t cashid, const Time& from, const Time& to, Logging logging,
                   Result* result, Result* out, const Steps&... steps);

  // Retention (retention.cpp): the first day kept (a "YYYY-MM-DD" text;
  // none while everything is kept), and the window a statistics answer is
  // read over: (*from, *to) as asked when it starts inside the kept range,
  // else rounded out to whole UTC days up to the kept range, with the
  // bounds it then covers.
  std::optional<std::string> keptFrom() const;
  std::optional<WindowBounds> retainedWindow(Time* from, Time* to) const;

  std::atomic<int> retention_days_{0};
};

}  // namespace core
}  // namespace db
