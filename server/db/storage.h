// The one interface through which every other component reaches store.db.
//
// Every call is made from a task of the global scheduler. The SQLite
// storage takes no locks: its scheduler has one worker, so its calls never
// overlap. The PostgreSQL storage takes calls from several threads at once
// (a connection each), and its scheduler runs as many workers. Results are
// written into the caller's out-parameters (owned by the caller) and are
// valid only when the returned error is ok. Fixed errors are those of types.h; anything else is
// a database error passed up unchanged.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/error.h"
#include "db/alert_records.h"
#include "db/trend/trend.h"
#include "db/types.h"

namespace db {

using common::Error;

// One collected record of any kind, as a group write takes it.
using Record = std::variant<Ad, Document, Intervention, Position, Session>;
static_assert(std::variant_size_v<Record> == kRecordKinds);

// True when a record add failed because a record with the same keys is
// stored already (a repeated ad, receipt or session): the record is kept,
// only its copy refused. Either storage's error.
bool IsRepeatedRecord(const Error& err);

class Storage {
 public:
  virtual ~Storage() = default;

  // ---- Collected records (written once over both backends:
  // db/core/common_storage.h) ----
  // Every failure is logged at error level by the operation and returned;
  // none of them is a fixed error.
  // Adds raise negative durations to zero in the caller's record and fill in
  // its Id (and the payments' Id and Docid); a repeated record is refused
  // with the database's unique violation (IsRepeatedRecord).
  virtual Error AdAdd(Ad* ad) = 0;
  // The newest record of a terminal, or when none is stored one dated at the
  // Unix epoch with the given Cashid.
  virtual Error AdLast(int64_t cashid, Ad* out) = 0;
  virtual Error DocumentAdd(Document* doc) = 0;
  virtual Error DocumentLast(int64_t cashid, Document* out) = 0;
  virtual Error InterventionAdd(Intervention* in) = 0;
  virtual Error InterventionLast(int64_t cashid, Intervention* out) = 0;
  virtual Error PositionAdd(Position* pos) = 0;
  virtual Error PositionLast(int64_t cashid, Position* out) = 0;
  virtual Error SessionAdd(Session* s) = 0;
  virtual Error SessionLast(int64_t cashid, Session* out) = 0;
  // Group commit: stores the records in order, each as its kind's add
  // would, in one transaction with a savepoint per record. A record that
  // fails (a repeated ad, say) is rolled back alone and its error is left in
  // (*errs)[i]; the others are committed together. When the transaction
  // cannot be begun or committed, nothing is stored and every record carries
  // that error. errs ends with one entry per record.
  virtual void RecordsAdd(std::span<Record> records, std::vector<Error>* errs) = 0;

  // Folds one bounded chunk of the collected records that the summary
  // tables do not hold yet (records stored since the last step, a file
  // written by an older server, one whose records were removed); *done when
  // nothing is left. Statistics stay exact at every moment: what is not
  // folded is answered from the raw rows. A failed step is logged here.
  virtual Error SummarizeStep(bool* done) = 0;

  // ---- Catalogue (written once over both backends: db/core/common_storage.h) ----
  // Every operation logs its own failure before returning it, at error
  // level unless said otherwise; a change of more than one statement leaves
  // the catalogue as it was when it fails.
  //
  // The terminal with the address; ErrCashNotFound (logged at debug level,
  // as every failure of it: a miss is an answer here).
  virtual Error CashByAddress(const std::string& address, CashWithStore* out) = 0;
  // The terminal with the id; ErrCashNotFound.
  virtual Error CashById(int64_t id, CashWithStore* out) = 0;
  // The terminal of the name in the store of the name; ErrCashNotFound
  // (logged at debug level, as CashByAddress).
  virtual Error CashByName(const std::string& name, const std::string& store,
                           CashWithStore* out) = 0;
  // Renames, moves (the store made when missing) and readdresses the
  // terminal: ErrCashBadName, ErrStoreBadName, ErrCashBadAddress (the
  // format gate, db/format.h), ErrCashNotFound, ErrCashAlreadyExists (the
  // name taken in the store, or the address taken; the constraint's own
  // error at debug level first).
  virtual Error CashEdit(int64_t id, const std::string& name, const std::string& store,
                         const std::string& address, CashWithStore* out) = 0;
  // Removes the terminal and everything collected from it; ErrCashNotFound.
  virtual Error CashRemove(int64_t id) = 0;
  // A new terminal in the store of the name (made when missing, "создание
  // нового магазина" at debug level); the errors of CashEdit but
  // ErrCashNotFound.
  virtual Error CashWithStoreAdd(const std::string& name, const std::string& store,
                                 const std::string& address, CashWithStore* out) = 0;
  // As CashById.
  virtual Error CashWithStoreById(int64_t id, CashWithStore* out) = 0;
  // Every terminal, in the catalogue's order.
  virtual Error CashWithStoreList(std::vector<CashWithStore>* out) = 0;
  // The terminals whose name, store name, id or address contains filter as
  // LIKE '%filter%' finds it ('%' and '_' keep their meaning), letters of
  // every alphabet in either case (db/casefold.h); all when it is empty.
  virtual Error CashWithStoreListByFilter(const std::string& filter,
                                          std::vector<CashWithStore>* out) = 0;
  // The terminals of CashWithStoreListByFilter, each with its newest stored
  // record times, all read in one snapshot.
  virtual Error CashNewestListByFilter(const std::string& filter, std::vector<CashNewest>* out) = 0;
  // One terminal so; ErrCashNotFound when there is none with the id.
  virtual Error CashNewestById(int64_t id, CashNewest* out) = 0;
  // The cash-server import's upsert of a terminal and its store, merged
  // through their cash-server ids, the address, and the names:
  // ErrCashBadName, ErrCashBadAddress, ErrStoreModificationAmbiguous (the
  // store's name belongs to another cash-server id),
  // ErrCashModificationAmbiguous (a key of the terminal belongs to another
  // one). Every failure is logged at trace level only (the underlying error
  // first, where there is one).
  virtual Error CsCashAdd(const std::string& cs_storeid, const std::string& cs_cashid,
                          const std::string& name, const std::string& store,
                          const std::string& address, CashWithStore* out) = 0;
  // Every store read (the look-ups, the lists, what StoreAdd, StoreEdit and
  // StoreSetTime give back) carries the store's zone and hours, the lists
  // in one statement. A new store keeps neither; a rename keeps them, as
  // does the cash-server import (CsCashAdd); StoreRemove removes them with
  // the store.
  //
  // ErrStoreBadName, ErrStoreAlreadyExists.
  virtual Error StoreAdd(const std::string& name, Store* out) = 0;
  // ErrStoreNotFound.
  virtual Error StoreById(int64_t id, Store* out) = 0;
  virtual Error StoreByName(const std::string& name, Store* out) = 0;
  // ErrStoreBadName, ErrStoreNotFound, ErrStoreAlreadyExists.
  virtual Error StoreEdit(int64_t id, const std::string& name, Store* out) = 0;
  // Every store, by id.
  virtual Error StoreList(std::vector<Store>* out) = 0;
  // The stores whose name contains filter (as CashWithStoreListByFilter),
  // each with the number of its terminals, read in one snapshot.
  virtual Error StoreListByFilter(const std::string& filter,
                                  std::vector<StoreWithCashs>* out) = 0;
  // ErrStoreNotFound, ErrStoreNotEmpty (a terminal is in it).
  virtual Error StoreRemove(int64_t id) = 0;
  // Moves every terminal of store id, with all it collected, into store
  // into and removes store id (its time with it), at once; gives back store
  // into. ErrStoreMergeSelf (the same id), ErrStoreNotFound (either is
  // unknown), ErrStoreMergeCashNameTaken (a terminal of each has the same
  // name: a store's terminal names are unique).
  virtual Error StoreMerge(int64_t id, int64_t into, Store* out) = 0;
  // Sets the members of the store's time that the change gives, in one
  // statement (an edit of the zone alone never undoes one of the hours
  // made meanwhile), and gives back the store. The values are stored as
  // given: the caller has checked the zone's name and the hours.
  // ErrStoreNotFound when no store has the id.
  virtual Error StoreSetTime(int64_t id, const StoreTimeChange& change, Store* out) = 0;

  // ---- Summary statistics over (from, to), both ends open ----
  // The overall operations and the drill-downs count the terminals of
  // `store` alone when it is given (ErrStoreNotFound when no store has
  // that id, logged by the look-up), all terminals otherwise; the forms
  // without it count all. A drill-down's item is known (or not) whatever
  // the store. A terminal's operations (Cash*) answer zeros for a terminal
  // without records or not in the catalogue; they return no fixed error.
  // Whether an operation logs its own failure (at error level, the error
  // alone) follows the storage's long-standing rules, the same in both
  // backends: those marked "logs" do, the others leave it to the caller.
  // logs
  virtual Error Stats(const Time& from, const Time& to, std::optional<int64_t> store,
                      db::Stats* out) = 0;
  // logs
  virtual Error CashStats(int64_t cashid, const Time& from, const Time& to, db::Stats* out) = 0;
  // logs
  virtual Error AdStats(const Time& from, const Time& to, std::optional<int64_t> store,
                        db::AdStats* out) = 0;
  // logs
  virtual Error CashAdStats(int64_t cashid, const Time& from, const Time& to, db::AdStats* out) = 0;
  // logs
  virtual Error DocumentStats(const Time& from, const Time& to, std::optional<int64_t> store,
                              db::DocumentStats* out) = 0;
  // does not log
  virtual Error CashDocumentStats(int64_t cashid, const Time& from, const Time& to,
                                  BaseDocumentStats* out) = 0;
  // does not log
  virtual Error PositionStats(const Time& from, const Time& to, std::optional<int64_t> store,
                              db::PositionStats* out) = 0;
  // does not log
  virtual Error CashPositionStats(int64_t cashid, const Time& from, const Time& to,
                                  BasePositionStats* out) = 0;
  // does not log
  virtual Error SessionStats(const Time& from, const Time& to, std::optional<int64_t> store,
                             db::SessionStats* out) = 0;
  // does not log
  virtual Error CashSessionList(int64_t cashid, const Time& from, const Time& to,
                                db::CashSessionList* out) = 0;
  // logs
  virtual Error InterventionStats(const Time& from, const Time& to, std::optional<int64_t> store,
                                  db::InterventionStats* out) = 0;
  // does not log
  virtual Error CashInterventionStats(int64_t cashid, const Time& from, const Time& to,
                                      db::InterventionStats* out) = 0;
  // logs
  virtual Error MessageStats(const Time& from, const Time& to, std::optional<int64_t> store,
                             db::MessageStats* out) = 0;
  // logs
  virtual Error CashMessageStats(int64_t cashid, const Time& from, const Time& to,
                                 db::MessageStats* out) = 0;

  // ---- Drill-downs ----
  // Each logs its failures, its item's not-found error included:
  // ErrAdNotFound, ErrAdPlaylistNotFound, ErrMessageNotFound when the name,
  // playlist or text occurs in no stored record at all (an item outside the
  // window or the store has zero figures). The type's drill-down knows every
  // type.
  virtual Error AdStatsByName(const std::string& name, const Time& from, const Time& to,
                              std::optional<int64_t> store, AdStatsName* out) = 0;
  virtual Error AdStatsByPlaylist(const std::string& playlist, const Time& from, const Time& to,
                                  std::optional<int64_t> store, AdStatsPlaylist* out) = 0;
  virtual Error InterventionStatsByType(InterventionType type, const Time& from, const Time& to,
                                        std::optional<int64_t> store,
                                        InterventionTypeStats* out) = 0;
  virtual Error MessageStatsByText(const std::string& text, const Time& from, const Time& to,
                                   std::optional<int64_t> store, MessageStatsText* out) = 0;

  // ---- The same over all terminals ----
  Error Stats(const Time& from, const Time& to, db::Stats* out) {
    return Stats(from, to, std::nullopt, out);
  }
  Error AdStats(const Time& from, const Time& to, db::AdStats* out) {
    return AdStats(from, to, std::nullopt, out);
  }
  Error DocumentStats(const Time& from, const Time& to, db::DocumentStats* out) {
    return DocumentStats(from, to, std::nullopt, out);
  }
  Error PositionStats(const Time& from, const Time& to, db::PositionStats* out) {
    return PositionStats(from, to, std::nullopt, out);
  }
  Error SessionStats(const Time& from, const Time& to, db::SessionStats* out) {
    return SessionStats(from, to, std::nullopt, out);
  }
  Error InterventionStats(const Time& from, const Time& to, db::InterventionStats* out) {
    return InterventionStats(from, to, std::nullopt, out);
  }
  Error MessageStats(const Time& from, const Time& to, db::MessageStats* out) {
    return MessageStats(from, to, std::nullopt, out);
  }
  Error AdStatsByName(const std::string& name, const Time& from, const Time& to, AdStatsName* out) {
    return AdStatsByName(name, from, to, std::nullopt, out);
  }
  Error AdStatsByPlaylist(const std::string& playlist, const Time& from, const Time& to,
                          AdStatsPlaylist* out) {
    return AdStatsByPlaylist(playlist, from, to, std::nullopt, out);
  }
  Error InterventionStatsByType(InterventionType type, const Time& from, const Time& to,
                                InterventionTypeStats* out) {
    return InterventionStatsByType(type, from, to, std::nullopt, out);
  }
  Error MessageStatsByText(const std::string& text, const Time& from, const Time& to,
                           MessageStatsText* out) {
    return MessageStatsByText(text, from, to, std::nullopt, out);
  }

  // ---- Readiness ----
  // Ok while the storage can store; otherwise the reason, worded for
  // /readyz: the last write failed because of the storage (until a later
  // write commits; db/health.h), the database cannot be reached, or the
  // database file or its folder is gone. Cheap: a look at the file, or one
  // trivial statement.
  virtual Error Health() = 0;

  // ---- Trends (db/trend/trend.h) ----
  // The period's figures per bucket for the fleet (id unused), one store
  // (ErrStoreNotFound) or one terminal (ErrCashNotFound).
  virtual Error Trend(TrendScope scope, int64_t id, const TrendPeriod& period, db::Trend* out) = 0;
  // The date of the scope's first stored record of any kind; none when it
  // has none. The same errors as Trend; failures are logged.
  virtual Error FirstRecord(TrendScope scope, int64_t id, std::optional<Time>* out) = 0;
  // The period's figures per bucket of every terminal with records in it,
  // by cashid, read in one pass for the whole fleet: what the figures of
  // many stores are added up from. Failures are logged.
  virtual Error TrendByCash(const TrendPeriod& period, std::map<int64_t, db::Trend>* out) = 0;

  // ---- Alerts (db/alert_records.h; written once over both backends:
  // db/core/alerts.cpp) ----
  // Every failure is logged at error level and returned; none is a fixed
  // error.
  // Every alert, newest first.
  virtual Error AlertList(std::vector<AlertRow>* out) = 0;
  // Writes the alerts in one transaction: a row with Id 0 is inserted (its
  // Id filled in), any other updated; resolved alerts that never fired,
  // and those resolved before prune_before, are removed.
  virtual Error AlertSave(std::span<AlertRow> rows, int64_t prune_before) = 0;
  // Acknowledges the alert of ack.Id with ack's AckBy, AckAt and
  // AckComment; *done false when it is resolved or there is none.
  virtual Error AlertAck(const AlertRow& ack, bool* done) = 0;
  // The rules' stored settings; a rule never edited has no row.
  virtual Error AlertRuleList(std::vector<AlertRuleRow>* out) = 0;
  virtual Error AlertRuleSet(const AlertRuleRow& rule) = 0;
  virtual Error MaintenanceList(std::vector<MaintenanceRow>* out) = 0;
  // Fills in the new window's Id.
  virtual Error MaintenanceAdd(MaintenanceRow* window) = 0;
  // *removed: whether a window had the id.
  virtual Error MaintenanceRemove(int64_t id, bool* removed) = 0;
  // Takes or renews the evaluation's lease for lease.Holder until
  // lease.Until; *held: whether the holder has it now (another's lease
  // that has not run out keeps it from them).
  virtual Error AlertLeaseTake(const AlertLease& lease, bool* held) = 0;
  // The receipts and the interventions per terminal dated within the
  // window [from, to); terminals without any are left out.
  virtual Error AlertActivity(const DateWindow& window, std::vector<CashCount>* receipts,
                              std::vector<CashCount>* interventions) = 0;

  // ---- Retention (written once over both backends: db/core/retention.cpp) ----
  // Keeps the collected records of the last `days` days (whole UTC days
  // before today's; 0, as at the opening: every record). Older records
  // leave the tables in RetireStep's steps once folded into the summaries,
  // which keep answering for them: a statistics answer whose window starts
  // before the kept range is read over whole UTC days there, and carries
  // the bounds it was read over (Bounds).
  virtual void SetRetentionDays(int days) = 0;
  // Deletes one bounded step of folded records dated (sessions: begun)
  // before the kept range, the summaries' bookkeeping brought down with
  // them, and gives store.db's freed pages back to the file system; *done
  // when none is left (or retention is off). A failed step is logged here.
  virtual Error RetireStep(bool* done) = 0;
};

}  // namespace db
