// The catalogue of stores and terminals: look-ups, filtered lists, changes.
//
// Every change of more than one statement runs in one transaction that is
// rolled back on every way out unless committed, so a failure leaves the
// catalogue exactly as it was. The check-then-act sequences (store look-up
// then insert, terminal count then store delete) rely on the callers running
// one storage operation at a time.
#include <sqlite3.h>

#include "db/log.h"
#include "db/records.h"
#include "db/sqlite/error.h"
#include "db/sqlite3.h"

namespace db {
namespace {

using logger::Level;

// Logs err at the level and returns it.
Error Logged(Level level, Error err) {
  Log().Write(level, err);
  return err;
}

// The parameter record of the statements keyed by the cash-server id.
Cash CashWithCsId(const std::string& cs_cashid) {
  Cash c;
  c.CsCashId = NullString::Of(cs_cashid);
  return c;
}

// A LIKE pattern that finds the filter anywhere in a text.
filterRequest Contains(const std::string& filter) { return {"%" + filter + "%"}; }

}  // namespace

// ---- Look-ups ----------------------------------------------------------------

Error sqliteStorage::cashLookup(sqlite::Statement* st, const CashWithStore& key, Level level,
                                CashWithStore* out) {
  // The row is read into a local record and moved out only on success, so a failed look-up leaves
  // *out untouched. The store look-up and the lists below follow the same pattern.
  CashWithStore rec;
  bool found = false;
  Error err = QueryRecord(st, key, &rec, &found);
  // A missing row is no error to QueryRecord; it becomes one here, and only when the query itself
  // succeeded.
  if (!err && !found) err = ErrCashNotFound;
  if (err) return Logged(level, err);
  *out = std::move(rec);
  return {};
}

Error sqliteStorage::CashById(int64_t id, CashWithStore* out) {
  CashWithStore key;
  key.Id = id;
  return cashLookup(&cashById, key, Level::kError, out);
}

Error sqliteStorage::CashWithStoreById(int64_t id, CashWithStore* out) {
  CashWithStore key;
  key.Id = id;
  return cashLookup(&cashWithStoreById, key, Level::kError, out);
}

Error sqliteStorage::CashByAddress(const std::string& address, CashWithStore* out) {
  CashWithStore key;
  key.Address = address;
  // By address or by name, a failure is logged at debug level, while the look-ups by id log theirs
  // as errors.
  return cashLookup(&cashByAddress, key, Level::kDebug, out);
}

Error sqliteStorage::CashByName(const std::string& name, const std::string& store,
                                CashWithStore* out) {
  CashWithStore key;
  key.Name = name;
  key.Store = store;
  return cashLookup(&cashByName, key, Level::kDebug, out);
}

Error sqliteStorage::storeLookup(sqlite::Statement* st, const Store& key, Store* out) {
  Store rec;
  bool found = false;
  Error err = QueryRecord(st, key, &rec, &found);
  if (!err && !found) err = ErrStoreNotFound;
  if (err) return Logged(Level::kError, err);
  *out = std::move(rec);
  return {};
}

Error sqliteStorage::StoreById(int64_t id, Store* out) {
  return storeLookup(&storeById, Store{.Id = id}, out);
}

Error sqliteStorage::StoreByName(const std::string& name, Store* out) {
  return storeLookup(&storeByName, Store{.Name = name}, out);
}

// ---- Lists -------------------------------------------------------------------

Error sqliteStorage::CashWithStoreList(std::vector<CashWithStore>* out) {
  std::vector<CashWithStore> list;
  if (Error err = QueryRecords(&cashWithStoreList, &list)) return Logged(Level::kError, err);
  *out = std::move(list);
  return {};
}

Error sqliteStorage::CashWithStoreListByFilter(const std::string& filter,
                                               std::vector<CashWithStore>* out) {
  // An empty filter takes the unfiltered statement instead of matching every row against "%%".
  if (filter.empty()) return CashWithStoreList(out);
  std::vector<CashWithStore> list;
  if (Error err = QueryRecords(&cashWithStoreListByFilter, Contains(filter), &list)) {
    return Logged(Level::kError, err);
  }
  *out = std::move(list);
  return {};
}

// Shared by the filtered list and the look-up by id, which differ only in the statement and the
// parameter record. Any row that cannot be read ends the run with an error, and the rows already
// gathered are dropped.
template <class P>
Error sqliteStorage::cashNewestRows(sqlite::Statement* st, const P& params,
                                    std::vector<CashNewest>* out) {
  std::vector<CashNewest> list;
  st->Reset();
  Error err = BindRecord(st, params);
  if (!err) {
    err = st->ForEach([&](const sqlite::Row& row) -> Error {
      CashNewest rec;
      if (Error scan = ScanRecord(st, row, &rec.Cash)) return scan;
      // The newest times are the last columns, one per kind.
      const int first = row.size() - static_cast<int>(kRecordKinds);
      // Counting from the end keeps this independent of how many terminal columns come before. If
      // a row had 12 columns and there were 3 kinds, first would be 9 and the kinds would read
      // columns 9 to 11.
      for (size_t k = 0; k < kRecordKinds; ++k) {
        const int column = first + static_cast<int>(k);
        // A kind with no record stays unset, which differs from a zero time. The time is created
        // only when there is a value to read into it.
        if (row.Type(column) == SQLITE_NULL) continue;
        if (Error read = ReadColumn(row, column, &rec.Newest[k].emplace())) return read;
      }
      list.push_back(std::move(rec));
      return {};
    });
  }
  if (err) return Logged(Level::kError, err);
  *out = std::move(list);
  return {};
}

Error sqliteStorage::CashNewestListByFilter(const std::string& filter,
                                            std::vector<CashNewest>* out) {
  return cashNewestRows(&cashNewestListByFilter, Contains(filter), out);
}

Error sqliteStorage::CashNewestById(int64_t id, CashNewest* out) {
  std::vector<CashNewest> found;
  // Returned as is, because cashNewestRows has already logged it.
  if (Error err = cashNewestRows(&cashNewestById, Cash{.Id = id}, &found)) return err;
  if (found.empty()) return Logged(Level::kError, ErrCashNotFound);
  *out = std::move(found.front());
  return {};
}

Error sqliteStorage::CashWithStoreListByStoreId(int64_t storeid, std::vector<CashWithStore>* out) {
  std::vector<CashWithStore> list;
  if (Error err = QueryRecords(&cashWithStoreListByStoreid, Store{.Id = storeid}, &list)) {
    return Logged(Level::kError, err);
  }
  *out = std::move(list);
  return {};
}

Error sqliteStorage::StoreList(std::vector<Store>* out) {
  std::vector<Store> list;
  if (Error err = QueryRecords(&storeList, &list)) return Logged(Level::kError, err);
  *out = std::move(list);
  return {};
}

Error sqliteStorage::StoreListByFilter(const std::string& filter, std::vector<Store>* out) {
  // As with terminals, an empty filter means the whole list.
  if (filter.empty()) return StoreList(out);
  std::vector<Store> list;
  if (Error err = QueryRecords(&storeListWithFilter, Contains(filter), &list)) {
    return Logged(Level::kError, err);
  }
  *out = std::move(list);
  return {};
}

// ---- Terminal changes --------------------------------------------------------

// Finds the store by name, creating it when missing, and fills the store
// fields of *out. Runs inside the caller's transaction.
Error sqliteStorage::storeStep(const std::string& store, CashWithStore* out) {
  Store s;
  bool found = false;
  Error err = QueryRecord(&storeByName, Store{.Name = store}, &s, &found);
  if (!err && !found) {
    Log().Debug("создание нового магазина");
    // The insert gives back the new row, so the generated id is known without a second query. An
    // insert that yields no row is treated as a failure.
    err = QueryRecord(&storeAdd, Store{.Name = store}, &s, &found);
    if (!err && !found) err = sqlite::ErrNoRows;
  }
  if (err) return Logged(Level::kError, err);
  // The values come from the stored row, whether found or just created, so the terminal is tied to
  // the store as the database holds it.
  out->StoreId = s.Id;
  out->Store = s.Name;
  out->CsStoreId = s.CsStoreid;
  return {};
}

// The texts are checked before the transaction opens, then the store is found or created, the
// terminal inserted and the whole committed. *out is set only after the commit, so the caller
// never receives a terminal that was rolled back.
Error sqliteStorage::CashWithStoreAdd(const std::string& name, const std::string& store,
                                      const std::string& address, CashWithStore* out) {
  if (Error err = checkFormat(name, store, address)) return Logged(Level::kError, err);
  sqlite::Transaction tx(db.get());
  if (Error err = tx.Begin()) return Logged(Level::kError, err);
  CashWithStore rec;
  // storeStep logs its own failures, so this return does not log again.
  if (Error err = storeStep(store, &rec)) return err;
  rec.Name = name;
  rec.Address = address;
  bool found = false;
  // rec supplies the parameters and also receives the returned row, so it ends up holding the new
  // terminal together with the store fields set by storeStep.
  Error err = QueryRecord(&cashAdd, rec, &rec, &found);
  if (!err && !found) err = sqlite::ErrNoRows;
  if (sqlite::IsUniqueViolation(err)) {
    // The database's own message is logged first, because the general error that replaces it no
    // longer says which constraint failed.
    Log().Debug(err);
    err = ErrCashAlreadyExists;
  }
  if (!err) err = tx.Commit();
  if (err) return Logged(Level::kError, err);
  *out = std::move(rec);
  return {};
}

Error sqliteStorage::CashEdit(int64_t id, const std::string& name, const std::string& store,
                              const std::string& address, CashWithStore* out) {
  if (Error err = checkFormat(name, store, address)) return Logged(Level::kError, err);
  sqlite::Transaction tx(db.get());
  if (Error err = tx.Begin()) return Logged(Level::kError, err);
  CashWithStore rec;
  // This may create a store before it is known that the terminal exists; if the update then finds
  // no terminal, the transaction takes the new store back as well.
  if (Error err = storeStep(store, &rec)) return err;
  rec.Id = id;
  rec.Name = name;
  rec.Address = address;
  bool found = false;
  Error err = QueryRecord(&cashUpdate, rec, &rec, &found);
  // The update gives back the changed row, so no row means that no terminal has this id.
  if (!err && !found) {
    Log().Debug(sqlite::ErrNoRows);
    err = ErrCashNotFound;
  }
  if (sqlite::IsUniqueViolation(err)) {
    Log().Debug(err);
    err = ErrCashAlreadyExists;
  }
  if (!err) err = tx.Commit();
  if (err) return Logged(Level::kError, err);
  *out = std::move(rec);
  return {};
}

Error sqliteStorage::CsCashAdd(const std::string& cs_storeid, const std::string& cs_cashid,
                               const std::string& name, const std::string& store,
                               const std::string& address, CashWithStore* out) {
  // Every failure of the import's upsert is logged at trace level only.
  if (Error err = checkFormat(name, std::nullopt, address)) return Logged(Level::kTrace, err);
  sqlite::Transaction tx(db.get());
  if (Error err = tx.Begin()) return Logged(Level::kTrace, err);

  // The store: new, renamed by its cash-server id, or bound to it by name.
  Store s{.Name = store};
  s.CsStoreid = NullString::Of(cs_storeid);
  bool found = false;
  Error err = QueryRecord(&csStoreAdd, s, &s, &found);
  // A database error and an update that yields no row both reach the caller as the same ambiguity;
  // the actual error is only visible in the trace log.
  if (err || !found) {
    if (err) Log().Trace(err);
    return Logged(Level::kTrace, ErrStoreModificationAmbiguous);
  }
  // From here on the store's id, name and cash-server id are those of the returned row, not the
  // arguments.
  CashWithStore rec;
  rec.StoreId = s.Id;
  rec.Store = s.Name;
  rec.CsStoreId = s.CsStoreid;

  // The terminal: new, or updated through one of its three keys.
  rec.Name = name;
  rec.Address = address;
  rec.CsCashId = NullString::Of(cs_cashid);
  err = QueryRecord(&csCashAdd, rec, &rec, &found);
  // A uniqueness conflict means the values clash with another terminal, which is reported as
  // ambiguous; other errors are passed on unchanged.
  if (sqlite::IsUniqueViolation(err)) {
    Log().Trace(err);
    return Logged(Level::kTrace, ErrCashModificationAmbiguous);
  }
  if (err) return Logged(Level::kTrace, err);
  if (!found) {
    // No key allowed the update; the terminal may still exist under its
    // cash-server id with another name or address.
    Cash known;
    err = QueryRecord(&cashByCsCashId, CashWithCsId(cs_cashid), &known, &found);
    if (err) return Logged(Level::kTrace, err);
    if (!found) return Logged(Level::kTrace, ErrCashModificationAmbiguous);
    // Replaces only the Cash part of rec with the stored terminal; the members CashWithStore adds
    // keep their values. The caller thus gets the terminal's existing data, not the name and
    // address it passed in.
    static_cast<Cash&>(rec) = std::move(known);
  }
  // Reached on both paths, so the store's change is committed even when the terminal was only
  // found and not updated.
  if (Error err = tx.Commit()) return Logged(Level::kTrace, err);
  *out = std::move(rec);
  return {};
}

Error sqliteStorage::CashRemove(int64_t id) {
  sqlite::Transaction tx(db.get());
  if (Error err = tx.Begin()) return Logged(Level::kError, err);
  const Cash key{.Id = id};
  int64_t removed = 0;
  Error err = ExecRecord(&cashRemove, key, &removed);
  // The terminal's own row goes first: an unknown id stops here, before the summaries or the
  // collected records are touched.
  if (!err && removed == 0) err = ErrCashNotFound;
  if (!err) err = summaries->Forget(id);
  // Everything collected from the terminal goes with it.
  for (sqlite::Statement* st : {&adRemove, &interventionRemove, &documentPaymentRemove,
                                &documentRemove, &positionRemove, &sessionRemove}) {
    // After a failure, in an earlier step or in this loop, no further delete runs and the commit
    // below is skipped.
    if (err) break;
    err = ExecRecord(st, key);
  }
  if (!err) err = tx.Commit();
  if (err) {
    // The summaries' bookkeeping follows the file, which kept its state.
    if (Error reload = summaries->Reload()) Log().Error(reload);
    return Logged(Level::kError, err);
  }
  return {};
}

// ---- Store changes -----------------------------------------------------------

Error sqliteStorage::StoreAdd(const std::string& name, Store* out) {
  // checkFormat gets only the name, as a store has no terminal name or address. The insert is a
  // single statement and needs no explicit transaction.
  if (Error err = checkFormat(std::nullopt, name, std::nullopt)) {
    return Logged(Level::kError, err);
  }
  Store rec{.Name = name};
  bool found = false;
  Error err = QueryRecord(&storeAdd, rec, &rec, &found);
  if (!err && !found) err = sqlite::ErrNoRows;
  if (sqlite::IsUniqueViolation(err)) err = ErrStoreAlreadyExists;
  if (err) return Logged(Level::kError, err);
  *out = std::move(rec);
  return {};
}

Error sqliteStorage::StoreEdit(int64_t id, const std::string& name, Store* out) {
  if (Error err = checkFormat(std::nullopt, name, std::nullopt)) {
    return Logged(Level::kError, err);
  }
  Store rec{.Name = name};
  rec.Id = id;
  bool found = false;
  Error err = QueryRecord(&storeUpdate, rec, &rec, &found);
  // The two mappings cannot clash: the first applies only when there was no error, the second only
  // to a uniqueness violation, meaning the new name is already taken.
  if (!err && !found) err = ErrStoreNotFound;
  if (sqlite::IsUniqueViolation(err)) err = ErrStoreAlreadyExists;
  if (err) return Logged(Level::kError, err);
  // The time the store keeps is read with it.
  return StoreById(id, out);
}

Error sqliteStorage::StoreSetTime(int64_t id, const StoreTimeChange& change, Store* out) {
  int64_t changed = 0;
  Error err = ExecRecord(&storeSetTime, storeTimeRequest::Of(id, change), &changed);
  // The statement gives back no row, so the number of changed rows tells whether the store exists.
  // The full record is then read again for the caller.
  if (!err && changed == 0) err = ErrStoreNotFound;
  if (err) return Logged(Level::kError, err);
  return StoreById(id, out);
}

// The store's time goes with it (the trigger of store_time,
// sqlite3_migrate.cpp).
Error sqliteStorage::StoreRemove(int64_t id) {
  // The emptiness check and the delete share one transaction, and each step runs only if those
  // before it succeeded.
  sqlite::Transaction tx(db.get());
  if (Error err = tx.Begin()) return Logged(Level::kError, err);
  const Store key{.Id = id};
  bool has_terminals = false;
  cashWithStoreListByStoreid.Reset();
  Error err = BindRecord(&cashWithStoreListByStoreid, key);
  // Reuses the list statement just to learn whether there is a row; the callback ignores its
  // content, so no terminal record is decoded.
  if (!err) {
    err = cashWithStoreListByStoreid.QueryRow([](const sqlite::Row&) { return Error(); },
                                              &has_terminals);
  }
  // A store with even one terminal is refused before the delete. An unknown id has no terminals,
  // passes this check and is caught by the count of removed rows.
  if (!err && has_terminals) err = ErrStoreNotEmpty;
  int64_t removed = 0;
  if (!err) err = ExecRecord(&storeRemove, key, &removed);
  if (!err && removed == 0) err = ErrStoreNotFound;
  if (!err) err = tx.Commit();
  if (err) return Logged(Level::kError, err);
  return {};
}

}  // namespace db
