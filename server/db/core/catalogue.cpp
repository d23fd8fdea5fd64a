#include "db/core/common_storage.h"

#include <algorithm>
#include <initializer_list>
#include <unordered_map>
#include <utility>

#include "db/casefold.h"
#include "db/format.h"

namespace db {

template <>
std::span<const Field<StoreTimeRequest>> FieldsOf<StoreTimeRequest>() {
  static const Field<StoreTimeRequest> kFields[] = {
      {"storeid", "", &StoreTimeRequest::Storeid},
      {"zone", "", &StoreTimeRequest::Zone},
      {"hours", "", &StoreTimeRequest::Hours},
      {"set_zone", "", &StoreTimeRequest::SetZone},
      {"set_hours", "", &StoreTimeRequest::SetHours},
  };
  return kFields;
}

template <>
std::span<const Field<StoreMoveRequest>> FieldsOf<StoreMoveRequest>() {
  static const Field<StoreMoveRequest> kFields[] = {
      {"storeid", "", &StoreMoveRequest::Storeid},
      {"into", "", &StoreMoveRequest::Into},
  };
  return kFields;
}

StoreTimeRequest StoreTimeRequest::Of(int64_t id, const StoreTimeChange& change) {
  StoreTimeRequest r;
  r.Storeid = id;
  if (change.Zone) {
    r.Zone = *change.Zone;
    r.SetZone = true;
  }
  if (change.Hours) {
    r.Hours = *change.Hours;
    r.SetHours = true;
  }
  return r;
}

namespace core {
namespace {

using logger::Level;
using Tx = Backend::Tx;

// Another writer keeps winning the same insert: give up after this many
// looks.
constexpr int kMergeAttempts = 3;

// The length of the character that starts at s[at], as SQLite reads UTF-8:
// a lead byte (0xc0 and above) with every continuation byte after it, any
// other byte alone.
size_t CharLength(std::string_view s, size_t at) {
  size_t n = 1;
  if (static_cast<unsigned char>(s[at]) < 0xc0) return n;
  while (at + n < s.size() && (static_cast<unsigned char>(s[at + n]) & 0xc0) == 0x80) ++n;
  return n;
}

// Whether one of the texts contains the filter.
bool Matches(const std::string& filter, std::initializer_list<std::string_view> texts) {
  const std::string pattern = FoldCase("%" + filter + "%");
  return std::any_of(texts.begin(), texts.end(),
                     [&](std::string_view t) { return Like(FoldCase(t), pattern); });
}

}  // namespace

// One pass with a single way back (to just after the last '%', one
// character further into the text each time), where trying every split at
// every '%' would take exponential time.
bool Like(std::string_view text, std::string_view pattern) {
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
      const size_t n = CharLength(text, t);
      if (pattern[p] == '_') {
        t += n;
        ++p;
        continue;
      }
      const size_t m = CharLength(pattern, p);
      if (text.substr(t, n) == pattern.substr(p, m)) {
        t += n;
        p += m;
        continue;
      }
    }
    if (!after_star) return false;
    star_text += CharLength(text, star_text);
    t = star_text;
    p = *after_star;
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  return p == pattern.size();
}

Error CommonStorage::logged(Level level, Error err) {
  backend()->logger().Write(level, err);
  return err;
}

// ---- Look-ups ----------------------------------------------------------------

Error CommonStorage::cashLookup(Sql sql, const CashWithStore& key, Level level,
                                   CashWithStore* out) {
  CashWithStore rec;
  bool found = false;
  Error err = QueryRecord(backend(), sql, key, &rec, &found);
  if (!err && !found) err = ErrCashNotFound;
  if (err) return logged(level, err);
  *out = std::move(rec);
  return {};
}

Error CommonStorage::CashById(int64_t id, CashWithStore* out) {
  CashWithStore key;
  key.Id = id;
  return cashLookup(Sql::kCashById, key, Level::kError, out);
}

Error CommonStorage::CashWithStoreById(int64_t id, CashWithStore* out) {
  CashWithStore key;
  key.Id = id;
  return cashLookup(Sql::kCashWithStoreById, key, Level::kError, out);
}

Error CommonStorage::CashByAddress(const std::string& address, CashWithStore* out) {
  CashWithStore key;
  key.Address = address;
  return cashLookup(Sql::kCashByAddress, key, Level::kDebug, out);
}

Error CommonStorage::CashByName(const std::string& name, const std::string& store,
                                   CashWithStore* out) {
  CashWithStore key;
  key.Name = name;
  key.Store = store;
  return cashLookup(Sql::kCashByName, key, Level::kDebug, out);
}

Error CommonStorage::storeLookup(Sql sql, const Store& key, Store* out) {
  Store rec;
  bool found = false;
  Error err = QueryRecord(backend(), sql, key, &rec, &found);
  if (!err && !found) err = ErrStoreNotFound;
  if (err) return logged(Level::kError, err);
  *out = std::move(rec);
  return {};
}

Error CommonStorage::StoreById(int64_t id, Store* out) {
  return storeLookup(Sql::kStoreById, Store{.Id = id}, out);
}

Error CommonStorage::StoreByName(const std::string& name, Store* out) {
  return storeLookup(Sql::kStoreByName, Store{.Name = name}, out);
}

// ---- Lists -------------------------------------------------------------------

Error CommonStorage::CashWithStoreList(std::vector<CashWithStore>* out) {
  std::vector<CashWithStore> list;
  if (Error err = QueryRecords(backend(), Sql::kCashList, Cash{}, &list)) {
    return logged(Level::kError, err);
  }
  *out = std::move(list);
  return {};
}

Error CommonStorage::CashWithStoreListByFilter(const std::string& filter,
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

Error CommonStorage::CashWithStoreListByStoreId(int64_t storeid,
                                                   std::vector<CashWithStore>* out) {
  std::vector<CashWithStore> list;
  if (Error err = QueryRecords(backend(), Sql::kCashOfStore, Store{.Id = storeid}, &list)) {
    return logged(Level::kError, err);
  }
  *out = std::move(list);
  return {};
}

// The catalogue is read first and the records of each terminal found after
// it, by the terminal alone (on Citus the record tables are distributed by
// cashid, and a sub-query per terminal over the catalogue's reference
// tables is refused), all in one snapshot: a list shows the records of the
// terminals it lists as they were at one moment.
Error CommonStorage::cashNewestRows(const CashReader& read, std::vector<CashNewest>* out) {
  Backend* b = backend();
  bool read_failed = false;  // read logged its own failure
  std::vector<CashNewest> list;
  Error err = b->InTransaction(Tx::kSnapshot, [&]() -> Error {
    std::vector<CashWithStore> cashes;
    if (Error e = read(&cashes)) {
      read_failed = true;
      return e;
    }
    list.resize(cashes.size());
    for (size_t i = 0; i < cashes.size(); ++i) {
      CashNewest& rec = list[i];
      rec.Cash = std::move(cashes[i]);
      Error e = b->Query(Sql::kCashNewest, RecordRef::Of(rec.Cash),
                       [&](const Backend::Row& row) -> Error {
                         int64_t kind = 0;
                         if (Error r = row.Read(0, &kind)) return r;
                         if (kind < 0 || kind >= static_cast<int64_t>(kRecordKinds)) {
                           return Error::New("неизвестный вид записи " + std::to_string(kind));
                         }
                         if (row.IsNull(1)) return {};
                         return row.Read(1, &rec.Newest[static_cast<size_t>(kind)].emplace());
                       });
      if (e) return e;
    }
    return {};
  });
  if (err) return read_failed ? err : logged(Level::kError, err);
  *out = std::move(list);
  return {};
}

Error CommonStorage::CashNewestListByFilter(const std::string& filter,
                                               std::vector<CashNewest>* out) {
  return cashNewestRows(
      [&](std::vector<CashWithStore>* cashes) { return CashWithStoreListByFilter(filter, cashes); },
      out);
}

Error CommonStorage::CashNewestById(int64_t id, CashNewest* out) {
  std::vector<CashNewest> found;
  Error err = cashNewestRows(
      [&](std::vector<CashWithStore>* cashes) { return CashById(id, &cashes->emplace_back()); },
      &found);
  if (err) return err;
  *out = std::move(found.front());
  return {};
}

Error CommonStorage::StoreList(std::vector<Store>* out) {
  std::vector<Store> list;
  if (Error err = QueryRecords(backend(), Sql::kStoreList, Store{}, &list)) {
    return logged(Level::kError, err);
  }
  *out = std::move(list);
  return {};
}

// The terminals are counted from the catalogue's terminal list, read in
// the same snapshot as the stores.
Error CommonStorage::StoreListByFilter(const std::string& filter,
                                       std::vector<StoreWithCashs>* out) {
  Backend* b = backend();
  std::vector<Store> stores;
  std::vector<CashWithStore> cashes;
  Error err = b->InTransaction(Tx::kSnapshot, [&]() -> Error {
    if (Error e = QueryRecords(b, Sql::kStoreList, Store{}, &stores)) return e;
    return QueryRecords(b, Sql::kCashList, Cash{}, &cashes);
  });
  if (err) return logged(Level::kError, err);
  std::unordered_map<int64_t, int64_t> counts;
  for (const CashWithStore& c : cashes) ++counts[c.StoreId];
  out->clear();
  for (Store& s : stores) {
    if (!filter.empty() && !Matches(filter, {s.Name})) continue;
    StoreWithCashs& listed = out->emplace_back();
    static_cast<Store&>(listed) = std::move(s);
    listed.Cashs = counts[listed.Id];
  }
  return {};
}

// ---- Terminal changes --------------------------------------------------------

// Finds the store by name, creating it when missing (or taking the one
// another writer just made), and fills the store fields of *out. Runs
// inside the caller's transaction; the failure is the caller's to log.
Error CommonStorage::storeStep(const std::string& store, CashWithStore* out) {
  Backend* b = backend();
  Store s;
  bool found = false;
  Error err;
  for (int attempt = 0; !err && !found && attempt < kMergeAttempts; ++attempt) {
    err = QueryRecord(b, Sql::kStoreForCash, Store{.Name = store}, &s, &found);
    if (!err && !found) {
      b->logger().Debug("создание нового магазина");
      err = QueryRecord(b, Sql::kStoreAddForCash, Store{.Name = store}, &s, &found);
    }
  }
  if (!err && !found) err = ErrNoRow;
  if (err) return err;
  out->StoreId = s.Id;
  out->Store = s.Name;
  out->CsStoreId = s.CsStoreid;
  return {};
}

// The terminal rec (name, address; its id for an update) put into the
// store of the name with the statement; missing: the failure when the
// statement gives back no row.
Error CommonStorage::cashPut(Sql sql, CashWithStore rec, const std::string& store,
                                const Error& missing, CashWithStore* out) {
  if (Error err = checkFormat(rec.Name, store, rec.Address)) return logged(Level::kError, err);
  Backend* b = backend();
  Error err = b->InTransaction(Tx::kWrite, [&]() -> Error {
    if (Error e = storeStep(store, &rec)) return e;
    bool found = false;
    Error e = QueryRecord(b, sql, rec, &rec, &found);
    if (!e && !found) {
      b->logger().Debug(ErrNoRow);
      e = missing;
    }
    if (b->IsUniqueViolation(e)) {
      b->logger().Debug(e);
      e = ErrCashAlreadyExists;
    }
    return e;
  });
  // A constraint checked at the commit.
  if (b->IsUniqueViolation(err)) err = ErrCashAlreadyExists;
  if (err) return logged(Level::kError, err);
  *out = std::move(rec);
  return {};
}

Error CommonStorage::CashWithStoreAdd(const std::string& name, const std::string& store,
                                         const std::string& address, CashWithStore* out) {
  CashWithStore rec;
  rec.Name = name;
  rec.Address = address;
  return cashPut(Sql::kCashAdd, std::move(rec), store, ErrNoRow, out);
}

Error CommonStorage::CashEdit(int64_t id, const std::string& name, const std::string& store,
                                 const std::string& address, CashWithStore* out) {
  CashWithStore rec;
  rec.Id = id;
  rec.Name = name;
  rec.Address = address;
  return cashPut(Sql::kCashUpdate, std::move(rec), store, ErrCashNotFound, out);
}

Error CommonStorage::CsCashAdd(const std::string& cs_storeid, const std::string& cs_cashid,
                                  const std::string& name, const std::string& store,
                                  const std::string& address, CashWithStore* out) {
  // Every failure of the import's upsert is logged at trace level only.
  if (Error err = checkFormat(name, std::nullopt, address)) return logged(Level::kTrace, err);
  Backend* b = backend();
  CashWithStore rec;
  Error err = b->InTransaction(Tx::kWrite, [&]() -> Error {
    Store s{.Name = store};
    s.CsStoreid = NullString::Of(cs_storeid);
    bool merged = false;
    Error e = b->MergeCsStore(&s, &merged);
    if (e || !merged) {
      if (e) b->logger().Trace(e);
      return ErrStoreModificationAmbiguous;
    }
    rec.StoreId = s.Id;
    rec.Store = s.Name;
    rec.CsStoreId = s.CsStoreid;
    rec.Name = name;
    rec.Address = address;
    rec.CsCashId = NullString::Of(cs_cashid);
    e = b->MergeCsCash(&rec, &merged);
    if (b->IsUniqueViolation(e)) {
      b->logger().Trace(e);
      return ErrCashModificationAmbiguous;
    }
    if (e || merged) return e;
    // No key allowed the update; the terminal may still exist under its
    // cash-server id with another name or address.
    Cash known;
    bool found = false;
    if (Error look = QueryRecord(b, Sql::kCashByCsCashId, rec, &known, &found)) return look;
    if (!found) return ErrCashModificationAmbiguous;
    static_cast<Cash&>(rec) = std::move(known);
    return {};
  });
  if (err) return logged(Level::kTrace, err);
  *out = std::move(rec);
  return {};
}

Error CommonStorage::CashRemove(int64_t id) {
  Backend* b = backend();
  Error err = b->InTransaction(Tx::kWrite, [&]() -> Error {
    const Cash key{.Id = id};
    int64_t removed = 0;
    Error e = ExecRecord(b, Sql::kCashRemove, key, &removed);
    if (!e && removed == 0) e = ErrCashNotFound;
    if (!e) e = b->ForgetCash(id);
    // Everything collected from the terminal goes with it.
    for (Sql records : {Sql::kAdRemove, Sql::kInterventionRemove, Sql::kDocumentPaymentRemove,
                        Sql::kDocumentRemove, Sql::kPositionRemove, Sql::kSessionRemove}) {
      if (e) break;
      e = ExecRecord(b, records, key);
    }
    return e;
  });
  if (err) return logged(Level::kError, err);
  return {};
}

// ---- Store changes -----------------------------------------------------------

Error CommonStorage::StoreAdd(const std::string& name, Store* out) {
  if (Error err = checkFormat(std::nullopt, name, std::nullopt)) {
    return logged(Level::kError, err);
  }
  Backend* b = backend();
  Store rec{.Name = name};
  bool found = false;
  Error err = QueryRecord(b, Sql::kStoreAdd, rec, &rec, &found);
  if (!err && !found) err = ErrNoRow;
  if (b->IsUniqueViolation(err)) err = ErrStoreAlreadyExists;
  if (err) return logged(Level::kError, err);
  *out = std::move(rec);
  return {};
}

Error CommonStorage::StoreEdit(int64_t id, const std::string& name, Store* out) {
  if (Error err = checkFormat(std::nullopt, name, std::nullopt)) {
    return logged(Level::kError, err);
  }
  Backend* b = backend();
  Store rec{.Name = name};
  rec.Id = id;
  bool found = false;
  Error err = QueryRecord(b, Sql::kStoreUpdate, rec, &rec, &found);
  if (!err && !found) err = ErrStoreNotFound;
  if (b->IsUniqueViolation(err)) err = ErrStoreAlreadyExists;
  if (err) return logged(Level::kError, err);
  // The time the store keeps is read with it.
  return StoreById(id, out);
}

Error CommonStorage::StoreSetTime(int64_t id, const StoreTimeChange& change, Store* out) {
  int64_t changed = 0;
  Error err =
      ExecRecord(backend(), Sql::kStoreSetTime, StoreTimeRequest::Of(id, change), &changed);
  if (!err && changed == 0) err = ErrStoreNotFound;
  if (err) return logged(Level::kError, err);
  return StoreById(id, out);
}

// The store is locked first, so that no terminal is put into it while it
// goes; its time goes with it.
Error CommonStorage::StoreRemove(int64_t id) {
  Backend* b = backend();
  Error err = b->InTransaction(Tx::kWrite, [&]() -> Error {
    const Store key{.Id = id};
    Store locked;
    bool found = false;
    Error e = QueryRecord(b, Sql::kStoreLockForRemove, key, &locked, &found);
    if (!e && !found) e = ErrStoreNotFound;
    bool has_terminals = false;
    if (!e) {
      e = b->Query(Sql::kCashOfStore, RecordRef::Of(key), [&](const Backend::Row&) {
        has_terminals = true;
        return Error();
      });
    }
    if (!e && has_terminals) e = ErrStoreNotEmpty;
    int64_t removed = 0;
    if (!e) e = ExecRecord(b, Sql::kStoreRemove, key, &removed);
    if (!e && removed == 0) e = ErrStoreNotFound;
    if (!e) e = ExecRecord(b, Sql::kStoreTimeRemove, key);
    return e;
  });
  if (err) return logged(Level::kError, err);
  return {};
}

// Both stores are locked as for a removal, the lower id first (two merges
// of one pair in opposite directions wait for each other instead of
// deadlocking): no terminal is put into the store that goes, and the one
// that stays is not removed meanwhile. The terminals keep their ids, so
// what they collected stays theirs.
Error CommonStorage::StoreMerge(int64_t id, int64_t into, Store* out) {
  if (id == into) return logged(Level::kError, ErrStoreMergeSelf);
  Backend* b = backend();
  Error err = b->InTransaction(Tx::kWrite, [&]() -> Error {
    for (int64_t lock : {std::min(id, into), std::max(id, into)}) {
      Store locked;
      bool found = false;
      Error e = QueryRecord(b, Sql::kStoreLockForRemove, Store{.Id = lock}, &locked, &found);
      if (!e && !found) e = ErrStoreNotFound;
      if (e) return e;
    }
    Error e = ExecRecord(b, Sql::kCashMoveStore, StoreMoveRequest{.Storeid = id, .Into = into});
    if (b->IsUniqueViolation(e)) {
      b->logger().Debug(e);
      return ErrStoreMergeCashNameTaken;
    }
    const Store key{.Id = id};
    if (!e) e = ExecRecord(b, Sql::kStoreRemove, key);
    if (!e) e = ExecRecord(b, Sql::kStoreTimeRemove, key);
    return e;
  });
  // A constraint checked at the commit.
  if (b->IsUniqueViolation(err)) err = ErrStoreMergeCashNameTaken;
  if (err) return logged(Level::kError, err);
  return StoreById(into, out);
}

}  // namespace core
}  // namespace db
