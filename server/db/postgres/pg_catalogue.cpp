// The catalogue of stores and terminals over PostgreSQL.
//
// Changes of more than one statement run in one transaction. Uniqueness is
// the schema's: a name taken in a store, an address or a store name taken is
// the unique constraint's violation (whichever process inserted first wins).
// Steps that look a row up and insert it when missing (a store made on
// first use, the import's merges) insert with ON CONFLICT DO NOTHING and
// look again when another process was first.
//
// The filtered lists match as store.db's do: the filter is a LIKE pattern
// found anywhere ('%' and '_' keep their meaning), letters of every
// alphabet in either case (db/casefold.h); the catalogue is read whole and
// matched here, where the same case folding is at hand.
#include <optional>
#include <string_view>

#include "db/casefold.h"
#include "db/postgres/pg_records.h"
#include "db/postgres/pg_storage.h"
#include "db/sqlite3.h"

namespace db {
namespace {

using logger::Level;

const Error ErrNoRow = Error::New("no rows in result set");

// Another process keeps winning the same insert: give up after this many
// looks.
constexpr int kMergeAttempts = 3;

Error Logged(Level level, Error err) {
  PgLog().Write(level, err);
  return err;
}

std::string StoreWithTime(std::string_view rest) {
  return "SELECT store.*, store_time.zone, store_time.hours FROM store LEFT JOIN store_time ON "
         "store_time.storeid = store.storeid" +
         std::string(rest);
}

struct Statements {
  pg::Statement cashById = pg::Statement::Of("SELECT * FROM cash_store WHERE cashid=:cashid");
  pg::Statement cashByCsCashId = pg::Statement::Of("SELECT * FROM cash WHERE cs_cashid=:cs_cashid");
  pg::Statement cashByAddressRaw =
      pg::Statement::Of("SELECT * FROM cash WHERE address=:address FOR UPDATE");
  pg::Statement cashByStoreName =
      pg::Statement::Of("SELECT * FROM cash WHERE storeid=:storeid AND name=:name FOR UPDATE");
  pg::Statement cashUpdate = pg::Statement::Of(
      "UPDATE cash SET name=:name, storeid=:storeid, address=:address WHERE cashid=:cashid "
      "RETURNING *");
  pg::Statement cashSetCs = pg::Statement::Of(
      "UPDATE cash SET name=:name, storeid=:storeid, address=:address, cs_cashid=:cs_cashid "
      "WHERE cashid=:cashid RETURNING *");
  pg::Statement cashRemove = pg::Statement::Of("DELETE FROM cash WHERE cashid=:cashid");
  pg::Statement cashByAddress =
      pg::Statement::Of("SELECT * FROM cash_store WHERE address=:address");
  pg::Statement cashByName =
      pg::Statement::Of("SELECT * FROM cash_store WHERE name=:name AND store=:store");
  pg::Statement cashWithStoreList = pg::Statement::Of("SELECT * FROM cash_store ORDER BY cashid");
  pg::Statement cashWithStoreListByStoreid =
      pg::Statement::Of("SELECT * FROM cash_store WHERE storeid=:storeid LIMIT 1");
  pg::Statement cashAdd = pg::Statement::Of(
      "INSERT INTO cash (name, storeid, address) VALUES(:name,:storeid,:address) RETURNING *");
  pg::Statement csCashAdd = pg::Statement::Of(
      "INSERT INTO cash (name, storeid, address, cs_cashid) "
      "VALUES(:name,:storeid,:address,:cs_cashid) ON CONFLICT DO NOTHING RETURNING *");
  // The newest record date of each kind of one terminal: a row per kind,
  // its place in Record and the date (NULL when none is stored). Every part
  // filters its table by the one terminal, so on Citus, with the record
  // tables co-located by cashid, the whole statement runs on that
  // terminal's shard; on PostgreSQL each part is a backward look-up in the
  // table's (cashid, date) or (cashid, begin) index.
  pg::Statement cashNewest = pg::Statement::Of(
      "SELECT 0, MAX(date) FROM ad WHERE cashid=:cashid UNION ALL "
      "SELECT 1, MAX(date) FROM document WHERE cashid=:cashid UNION ALL "
      "SELECT 2, MAX(date) FROM intervention WHERE cashid=:cashid UNION ALL "
      "SELECT 3, MAX(date) FROM position WHERE cashid=:cashid UNION ALL "
      "SELECT 4, MAX(begin) FROM session WHERE cashid=:cashid");
  // The stores with the time they keep (NULL zone and hours when none).
  pg::Statement storeById = pg::Statement::Of(StoreWithTime(" WHERE store.storeid=:storeid"));
  pg::Statement storeByName = pg::Statement::Of(StoreWithTime(" WHERE store.name=:name"));
  pg::Statement storeList = pg::Statement::Of(StoreWithTime(" ORDER BY store.storeid"));
  // A store's first change of its time makes its row; a later one sets
  // only what it gives. The store is locked (shared) so that a removal
  // running meanwhile takes the row with it; no row is made for a store
  // that does not exist.
  pg::Statement storeSetTime = pg::Statement::Of(
      "INSERT INTO store_time (storeid, zone, hours) SELECT storeid, CAST(:zone AS text), "
      "CAST(:hours AS text) FROM store WHERE storeid=CAST(:storeid AS bigint) FOR SHARE "
      "ON CONFLICT (storeid) DO UPDATE SET zone = CASE WHEN CAST(:set_zone AS bigint) = 1 THEN "
      "EXCLUDED.zone ELSE store_time.zone END, hours = CASE WHEN CAST(:set_hours AS bigint) = 1 "
      "THEN EXCLUDED.hours ELSE store_time.hours END");
  pg::Statement storeTimeRemove =
      pg::Statement::Of("DELETE FROM store_time WHERE storeid=:storeid");
  pg::Statement storeAdd = pg::Statement::Of("INSERT INTO store (name) VALUES(:name) RETURNING *");
  pg::Statement storeAddIfMissing = pg::Statement::Of(
      "INSERT INTO store (name) VALUES(:name) ON CONFLICT DO NOTHING RETURNING *");
  pg::Statement storeUpdate =
      pg::Statement::Of("UPDATE store SET name=:name WHERE storeid=:storeid RETURNING *");
  pg::Statement storeRemove = pg::Statement::Of("DELETE FROM store WHERE storeid=:storeid");
  // A store a terminal is put into is locked (shared) until the terminal
  // is committed, and a store being removed (exclusively) until it is gone:
  // a removal never misses a terminal added into the store meanwhile, and
  // an addition waiting for a removal finds the store gone and makes it
  // anew.
  pg::Statement storeByNameShared =
      pg::Statement::Of("SELECT * FROM store WHERE name=:name FOR SHARE");
  pg::Statement storeLockForRemove =
      pg::Statement::Of("SELECT * FROM store WHERE storeid=:storeid FOR UPDATE");
  pg::Statement storeByCs =
      pg::Statement::Of("SELECT * FROM store WHERE cs_storeid=:cs_storeid FOR UPDATE");
  pg::Statement storeByNameForUpdate =
      pg::Statement::Of("SELECT * FROM store WHERE name=:name FOR UPDATE");
  pg::Statement storeSetCs = pg::Statement::Of(
      "UPDATE store SET cs_storeid=:cs_storeid WHERE storeid=:storeid RETURNING *");
  pg::Statement csStoreAdd = pg::Statement::Of(
      "INSERT INTO store (name, cs_storeid) VALUES(:name,:cs_storeid) ON CONFLICT DO NOTHING "
      "RETURNING *");
  std::vector<pg::Statement> removeRecords = {
      pg::Statement::Of("DELETE FROM ad WHERE cashid=:cashid"),
      pg::Statement::Of("DELETE FROM intervention WHERE cashid=:cashid"),
      pg::Statement::Of("DELETE FROM document_payment WHERE docid IN (SELECT id FROM document "
                        "WHERE cashid=:cashid)"),
      pg::Statement::Of("DELETE FROM document WHERE cashid=:cashid"),
      pg::Statement::Of("DELETE FROM position WHERE cashid=:cashid"),
      pg::Statement::Of("DELETE FROM session WHERE cashid=:cashid"),
  };
};

const Statements& S() {
  static const Statements kStatements;
  return kStatements;
}

// The length of the UTF-8 sequence that starts with byte c (1 for a stray
// byte).
size_t SequenceLength(unsigned char c) {
  if (c >= 0xf0 && c < 0xf8) return 4;
  if (c >= 0xe0) return 3;
  if (c >= 0xc0) return 2;
  return 1;
}

// SQLite's LIKE without ESCAPE over folded texts: '%' any run of
// characters, '_' exactly one character. One pass with a single way back
// (to just after the last '%', one character further into the text each
// time): at most text × pattern steps whatever the pattern, where trying
// every split at every '%' would take exponential time.
bool Like(std::string_view text, std::string_view pattern) {
  auto length = [](std::string_view s, size_t at) {
    return std::min(SequenceLength(static_cast<unsigned char>(s[at])), s.size() - at);
  };
  size_t t = 0, p = 0;
  std::optional<size_t> after_star;  // in the pattern
  size_t star_text = 0;              // where the text stood at it
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '%') {
      after_star = ++p;
      star_text = t;
      continue;
    }
    if (p < pattern.size()) {
      const size_t n = length(text, t);
      if (pattern[p] == '_') {
        t += n;
        ++p;
        continue;
      }
      const size_t m = length(pattern, p);
      if (text.substr(t, n) == pattern.substr(p, m)) {
        t += n;
        p += m;
        continue;
      }
    }
    if (!after_star) return false;
    star_text += length(text, star_text);
    t = star_text;
    p = *after_star;
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  return p == pattern.size();
}

// Whether one of the texts contains the filter, as the catalogue's LIKE
// "%filter%" finds it.
bool Matches(const std::string& filter, std::initializer_list<std::string_view> texts) {
  const std::string pattern = FoldCase("%" + filter + "%");
  for (std::string_view t : texts) {
    if (Like(FoldCase(t), pattern)) return true;
  }
  return false;
}

}  // namespace

// ---- Look-ups ----------------------------------------------------------------

Error pgStorage::cashLookup(const pg::Statement& st, const CashWithStore& key, Level level,
                            CashWithStore* out) {
  CashWithStore rec;
  bool found = false;
  Error err = pg::QueryRecord(conn(), st, key, &rec, &found);
  if (!err && !found) err = ErrCashNotFound;
  if (err) return Logged(level, err);
  *out = std::move(rec);
  return {};
}

Error pgStorage::CashById(int64_t id, CashWithStore* out) {
  CashWithStore key;
  key.Id = id;
  return cashLookup(S().cashById, key, Level::kError, out);
}

Error pgStorage::CashWithStoreById(int64_t id, CashWithStore* out) { return CashById(id, out); }

Error pgStorage::CashByAddress(const std::string& address, CashWithStore* out) {
  CashWithStore key;
  key.Address = address;
  return cashLookup(S().cashByAddress, key, Level::kDebug, out);
}

Error pgStorage::CashByName(const std::string& name, const std::string& store, CashWithStore* out) {
  CashWithStore key;
  key.Name = name;
  key.Store = store;
  return cashLookup(S().cashByName, key, Level::kDebug, out);
}

Error pgStorage::storeLookup(const pg::Statement& st, const Store& key, Store* out) {
  Store rec;
  bool found = false;
  Error err = pg::QueryRecord(conn(), st, key, &rec, &found);
  if (!err && !found) err = ErrStoreNotFound;
  if (err) return Logged(Level::kError, err);
  *out = std::move(rec);
  return {};
}

Error pgStorage::StoreById(int64_t id, Store* out) {
  return storeLookup(S().storeById, Store{.Id = id}, out);
}

Error pgStorage::StoreByName(const std::string& name, Store* out) {
  return storeLookup(S().storeByName, Store{.Name = name}, out);
}

// ---- Lists -------------------------------------------------------------------

Error pgStorage::CashWithStoreList(std::vector<CashWithStore>* out) {
  std::vector<CashWithStore> list;
  if (Error err = pg::QueryRecords(conn(), S().cashWithStoreList, filterRequest{}, &list)) {
    return Logged(Level::kError, err);
  }
  *out = std::move(list);
  return {};
}

Error pgStorage::CashWithStoreListByFilter(const std::string& filter,
                                           std::vector<CashWithStore>* out) {
  std::vector<CashWithStore> all;
  if (Error err = CashWithStoreList(&all)) return err;
  out->clear();
  for (CashWithStore& c : all) {
    const std::string id = std::to_string(c.Id);
    if (filter.empty() || Matches(filter, {c.Name, c.Store, id, c.Address})) {
      out->push_back(std::move(c));
    }
  }
  return {};
}

// The catalogue is read first and the records of each terminal found
// after it, by the terminal alone: Citus refuses a sub-query per terminal
// over the catalogue's reference tables. Both reads share one read-only
// snapshot, so a list shows the records of the terminals it lists as they
// were at one moment.
Error pgStorage::cashNewestRows(const CashReader& terminals, std::vector<CashNewest>* out) {
  pg::Transaction tx(conn());
  Error err = tx.BeginSnapshot();
  if (err) return Logged(Level::kError, err);
  std::vector<CashWithStore> cashes;
  if (Error read = terminals(&cashes)) return read;
  std::vector<CashNewest> list(cashes.size());
  for (size_t i = 0; !err && i < cashes.size(); ++i) {
    CashNewest& rec = list[i];
    rec.Cash = std::move(cashes[i]);
    err = conn()->Query(S().cashNewest, {std::to_string(rec.Cash.Id)}, [&](const pg::Row& row) {
      int64_t kind = 0;
      if (Error read = pg::ReadColumn(row, 0, &kind)) return read;
      if (row.IsNull(1)) return Error();
      return pg::ReadColumn(row, 1, &rec.Newest[static_cast<size_t>(kind)].emplace());
    });
  }
  if (!err) err = tx.Commit();
  if (err) return Logged(Level::kError, err);
  *out = std::move(list);
  return {};
}

Error pgStorage::CashNewestListByFilter(const std::string& filter, std::vector<CashNewest>* out) {
  return cashNewestRows(
      [&](std::vector<CashWithStore>* cashes) { return CashWithStoreListByFilter(filter, cashes); },
      out);
}

Error pgStorage::CashNewestById(int64_t id, CashNewest* out) {
  std::vector<CashNewest> found;
  Error err = cashNewestRows(
      [&](std::vector<CashWithStore>* cashes) { return CashById(id, &cashes->emplace_back()); },
      &found);
  if (err) return err;
  *out = std::move(found.front());
  return {};
}

Error pgStorage::StoreList(std::vector<Store>* out) {
  std::vector<Store> list;
  if (Error err = pg::QueryRecords(conn(), S().storeList, filterRequest{}, &list)) {
    return Logged(Level::kError, err);
  }
  *out = std::move(list);
  return {};
}

Error pgStorage::StoreListByFilter(const std::string& filter, std::vector<Store>* out) {
  std::vector<Store> all;
  if (Error err = StoreList(&all)) return err;
  out->clear();
  for (Store& s : all) {
    if (filter.empty() || Matches(filter, {s.Name})) out->push_back(std::move(s));
  }
  return {};
}

// ---- Terminal changes --------------------------------------------------------

// Finds the store by name, creating it when missing (or taking the one
// another process just made), and fills the store fields of *out. Runs
// inside the caller's transaction.
Error pgStorage::storeStep(const std::string& store, CashWithStore* out) {
  Store s;
  bool found = false;
  Error err;
  for (int attempt = 0; !err && !found && attempt < kMergeAttempts; ++attempt) {
    err = pg::QueryRecord(conn(), S().storeByNameShared, Store{.Name = store}, &s, &found);
    if (!err && !found) {
      PgLog().Debug("создание нового магазина");
      err = pg::QueryRecord(conn(), S().storeAddIfMissing, Store{.Name = store}, &s, &found);
    }
  }
  if (!err && !found) err = ErrNoRow;
  if (err) return Logged(Level::kError, err);
  out->StoreId = s.Id;
  out->Store = s.Name;
  out->CsStoreId = s.CsStoreid;
  return {};
}

Error pgStorage::CashWithStoreAdd(const std::string& name, const std::string& store,
                                  const std::string& address, CashWithStore* out) {
  if (Error err = checkFormat(name, store, address)) return Logged(Level::kError, err);
  pg::Transaction tx(conn());
  if (Error err = tx.Begin()) return Logged(Level::kError, err);
  CashWithStore rec;
  if (Error err = storeStep(store, &rec)) return err;
  rec.Name = name;
  rec.Address = address;
  bool found = false;
  Error err = pg::QueryRecord(conn(), S().cashAdd, rec, &rec, &found);
  if (!err && !found) err = ErrNoRow;
  if (pg::IsUniqueViolation(err)) {
    PgLog().Debug(err);
    err = ErrCashAlreadyExists;
  }
  if (!err) err = tx.Commit();
  if (pg::IsUniqueViolation(err)) err = ErrCashAlreadyExists;
  if (err) return Logged(Level::kError, err);
  *out = std::move(rec);
  return {};
}

Error pgStorage::CashEdit(int64_t id, const std::string& name, const std::string& store,
                          const std::string& address, CashWithStore* out) {
  if (Error err = checkFormat(name, store, address)) return Logged(Level::kError, err);
  pg::Transaction tx(conn());
  if (Error err = tx.Begin()) return Logged(Level::kError, err);
  CashWithStore rec;
  if (Error err = storeStep(store, &rec)) return err;
  rec.Id = id;
  rec.Name = name;
  rec.Address = address;
  bool found = false;
  Error err = pg::QueryRecord(conn(), S().cashUpdate, rec, &rec, &found);
  if (!err && !found) {
    PgLog().Debug(ErrNoRow);
    err = ErrCashNotFound;
  }
  if (pg::IsUniqueViolation(err)) {
    PgLog().Debug(err);
    err = ErrCashAlreadyExists;
  }
  if (!err) err = tx.Commit();
  if (err) return Logged(Level::kError, err);
  *out = std::move(rec);
  return {};
}

// The store of the import: the one with the cash-server id (renamed to the
// name given), else the one with the name when it has no cash-server id yet
// (bound to it), else a new one. *merged false: the name belongs to a store
// bound to another cash-server id.
Error pgStorage::csStoreMerge(Store* s, bool* merged) {
  *merged = false;
  for (int attempt = 0; attempt < kMergeAttempts; ++attempt) {
    Store found;
    bool has = false;
    if (Error err = pg::QueryRecord(conn(), S().storeByCs, *s, &found, &has)) return err;
    if (has) {
      s->Id = found.Id;
      return pg::QueryRecord(conn(), S().storeUpdate, *s, s, merged);
    }
    if (Error err = pg::QueryRecord(conn(), S().storeByNameForUpdate, *s, &found, &has)) {
      return err;
    }
    if (has) {
      if (found.CsStoreid.Valid) return {};
      s->Id = found.Id;
      return pg::QueryRecord(conn(), S().storeSetCs, *s, s, merged);
    }
    if (Error err = pg::QueryRecord(conn(), S().csStoreAdd, *s, s, merged)) return err;
    if (*merged) return {};
  }
  return {};
}

// The terminal of the import, through the first of its keys that is
// taken: its cash-server id (name, store and address follow the import),
// else its address when the terminal there has no other cash-server id,
// else its name in the store when that terminal has none yet; a new one
// when no key is taken. *merged false: the key found belongs to another
// terminal of the cash server.
Error pgStorage::csCashMerge(CashWithStore* rec, bool* merged) {
  *merged = false;
  for (int attempt = 0; attempt < kMergeAttempts; ++attempt) {
    Cash found;
    bool has = false;
    if (Error err = pg::QueryRecord(conn(), S().cashByCsCashId, *rec, &found, &has)) {
      return err;
    }
    if (has) {
      rec->Id = found.Id;
      return pg::QueryRecord(conn(), S().cashUpdate, *rec, rec, merged);
    }
    if (Error err = pg::QueryRecord(conn(), S().cashByAddressRaw, *rec, &found, &has)) {
      return err;
    }
    if (has) {
      if (found.CsCashId.Valid && found.CsCashId.String != rec->CsCashId.String) return {};
      rec->Id = found.Id;
      return pg::QueryRecord(conn(), S().cashSetCs, *rec, rec, merged);
    }
    if (Error err = pg::QueryRecord(conn(), S().cashByStoreName, *rec, &found, &has)) {
      return err;
    }
    if (has) {
      if (found.CsCashId.Valid) return {};
      rec->Id = found.Id;
      rec->Name = found.Name;
      return pg::QueryRecord(conn(), S().cashSetCs, *rec, rec, merged);
    }
    if (Error err = pg::QueryRecord(conn(), S().csCashAdd, *rec, rec, merged)) return err;
    if (*merged) return {};
  }
  return {};
}

Error pgStorage::CsCashAdd(const std::string& cs_storeid, const std::string& cs_cashid,
                           const std::string& name, const std::string& store,
                           const std::string& address, CashWithStore* out) {
  // Every failure of the import's upsert is logged at trace level only.
  if (Error err = checkFormat(name, std::nullopt, address)) return Logged(Level::kTrace, err);
  pg::Transaction tx(conn());
  if (Error err = tx.Begin()) return Logged(Level::kTrace, err);

  Store s{.Name = store};
  s.CsStoreid = NullString::Of(cs_storeid);
  bool merged = false;
  Error err = csStoreMerge(&s, &merged);
  if (err || !merged) {
    if (err) PgLog().Trace(err);
    return Logged(Level::kTrace, ErrStoreModificationAmbiguous);
  }
  CashWithStore rec;
  rec.StoreId = s.Id;
  rec.Store = s.Name;
  rec.CsStoreId = s.CsStoreid;
  rec.Name = name;
  rec.Address = address;
  rec.CsCashId = NullString::Of(cs_cashid);
  err = csCashMerge(&rec, &merged);
  if (pg::IsUniqueViolation(err)) {
    PgLog().Trace(err);
    return Logged(Level::kTrace, ErrCashModificationAmbiguous);
  }
  if (err) return Logged(Level::kTrace, err);
  if (!merged) {
    // No key allowed the update; the terminal may still exist under its
    // cash-server id with another name or address.
    Cash known;
    bool found = false;
    err = pg::QueryRecord(conn(), S().cashByCsCashId, rec, &known, &found);
    if (err) return Logged(Level::kTrace, err);
    if (!found) return Logged(Level::kTrace, ErrCashModificationAmbiguous);
    static_cast<Cash&>(rec) = std::move(known);
  }
  if (Error err = tx.Commit()) return Logged(Level::kTrace, err);
  *out = std::move(rec);
  return {};
}

Error pgStorage::CashRemove(int64_t id) {
  pg::Transaction tx(conn());
  if (Error err = tx.Begin()) return Logged(Level::kError, err);
  Cash key;
  key.Id = id;
  int64_t removed = 0;
  Error err = pg::ExecRecord(conn(), S().cashRemove, key, &removed);
  if (!err && removed == 0) err = ErrCashNotFound;
  if (!err) err = summaries->Forget(conn(), id);
  // Everything collected from the terminal goes with it.
  for (const pg::Statement& st : S().removeRecords) {
    if (err) break;
    err = pg::ExecRecord(conn(), st, key);
  }
  if (!err) err = tx.Commit();
  if (err) return Logged(Level::kError, err);
  return {};
}

// ---- Store changes -----------------------------------------------------------

Error pgStorage::StoreAdd(const std::string& name, Store* out) {
  if (Error err = checkFormat(std::nullopt, name, std::nullopt)) {
    return Logged(Level::kError, err);
  }
  Store rec{.Name = name};
  bool found = false;
  Error err = pg::QueryRecord(conn(), S().storeAdd, rec, &rec, &found);
  if (!err && !found) err = ErrNoRow;
  if (pg::IsUniqueViolation(err)) err = ErrStoreAlreadyExists;
  if (err) return Logged(Level::kError, err);
  *out = std::move(rec);
  return {};
}

Error pgStorage::StoreEdit(int64_t id, const std::string& name, Store* out) {
  if (Error err = checkFormat(std::nullopt, name, std::nullopt)) {
    return Logged(Level::kError, err);
  }
  Store rec{.Name = name};
  rec.Id = id;
  bool found = false;
  Error err = pg::QueryRecord(conn(), S().storeUpdate, rec, &rec, &found);
  if (!err && !found) err = ErrStoreNotFound;
  if (pg::IsUniqueViolation(err)) err = ErrStoreAlreadyExists;
  if (err) return Logged(Level::kError, err);
  // The time the store keeps is read with it.
  return StoreById(id, out);
}

Error pgStorage::StoreSetTime(int64_t id, const StoreTimeChange& change, Store* out) {
  int64_t changed = 0;
  Error err =
      pg::ExecRecord(conn(), S().storeSetTime, storeTimeRequest::Of(id, change), &changed);
  if (!err && changed == 0) err = ErrStoreNotFound;
  if (err) return Logged(Level::kError, err);
  return StoreById(id, out);
}

Error pgStorage::StoreRemove(int64_t id) {
  pg::Transaction tx(conn());
  if (Error err = tx.Begin()) return Logged(Level::kError, err);
  const Store key{.Id = id};
  Store locked;
  bool found = false;
  Error err = pg::QueryRecord(conn(), S().storeLockForRemove, key, &locked, &found);
  if (!err && !found) err = ErrStoreNotFound;
  std::vector<CashWithStore> terminals;
  if (!err) err = pg::QueryRecords(conn(), S().cashWithStoreListByStoreid, key, &terminals);
  if (!err && !terminals.empty()) err = ErrStoreNotEmpty;
  int64_t removed = 0;
  if (!err) err = pg::ExecRecord(conn(), S().storeRemove, key, &removed);
  if (!err && removed == 0) err = ErrStoreNotFound;
  if (!err) err = pg::ExecRecord(conn(), S().storeTimeRemove, key);
  if (!err) err = tx.Commit();
  if (err) return Logged(Level::kError, err);
  return {};
}

}  // namespace db
