// The catalogue routes: terminals and stores.
#include <vector>

#include "api/handler.h"

namespace api {

common::Error handler::cashList(http::Context& c) {
  baseListResponse<db::CashWithStore> list;
  // An error returns before anything is sent, which leaves the response free for the error's own
  // answer.
  if (common::Error err = storage_->CashWithStoreListByFilter(c.Query("q"), &list.List)) {
    return err;
  }
  return sendJson(c, list);
}

common::Error handler::cashAdd(http::Context& c) {
  db::CashWithStore body;
  if (common::Error err = bind(*this, c, &body)) return err;
  // Runs after bind and before the storage call, so an overlong field never reaches the catalogue.
  if (common::Error err = checkCashLengths(body.Name, body.Store, body.Address)) return err;
  db::CashWithStore out;
  common::Error err =
      cashAddError(body.Name, body.Store, body.Address,
                   storage_->CashWithStoreAdd(body.Name, body.Store, body.Address, &out));
  if (err) return err;
  return sendJson(c, out);
}

// Finds out which unique value clashed by asking the storage again, the name within its store
// first and then the address. If the name is free but the address belongs to another terminal,
// CashByName gives ErrCashNotFound, CashByAddress succeeds, and the result is
// errCashAddressExists. When a lookup fails or neither explains the clash, the storage's first
// error is returned. If both are taken, the name is the one reported.
common::Error handler::cashAddError(const std::string& name, const std::string& store,
                                    const std::string& address, const common::Error& err) {
  if (!err.Is(db::ErrCashAlreadyExists)) return err;
  db::CashWithStore found;
  common::Error lookup = storage_->CashByName(name, store, &found);
  if (lookup.Is(db::ErrCashNotFound)) {
    if (storage_->CashByAddress(address, &found).ok()) return errCashAddressExists;
    return err;
  }
  if (lookup.ok()) return errCashNameExists;
  return err;
}

common::Error handler::cashEdit(int64_t id, http::Context& c, db::CashWithStore* out) {
  db::CashWithStore body;
  if (common::Error err = bind(*this, c, &body)) return err;
  if (common::Error err = checkCashLengths(body.Name, body.Store, body.Address)) return err;
  common::Error err = storage_->CashEdit(id, body.Name, body.Store, body.Address, out);
  // Success leaves here too; only a clash goes on to the lookups below.
  if (!err.Is(db::ErrCashAlreadyExists)) return err;

  // The edit was rolled back: the lookups see the catalogue as it was.
  db::CashWithStore found;
  // The lookup may find the edited terminal itself, which is no clash. If terminal 7 keeps its
  // name and takes the address of terminal 9, the name lookup finds 7 and passes, then the address
  // lookup finds 9 and gives errCashAddressExists. Unlike in cashAddError, a lookup that fails for
  // another reason is returned in place of the clash.
  if (common::Error lookup = storage_->CashByName(body.Name, body.Store, &found)) {
    if (!lookup.Is(db::ErrCashNotFound)) return lookup;
  } else if (found.Id != id) {
    return errCashNameExists;
  }
  if (common::Error lookup = storage_->CashByAddress(body.Address, &found)) {
    if (!lookup.Is(db::ErrCashNotFound)) return lookup;
  } else if (found.Id != id) {
    return errCashAddressExists;
  }
  // No other terminal holds the name or the address, so the storage's own error stands.
  return err;
}

common::Error handler::cashRemove(int64_t id, http::Context&, emptyResponse*) {
  // The removal comes first: if the storage refuses it, the call and the newest times of a
  // terminal that still exists are left alone.
  if (common::Error err = storage_->CashRemove(id)) return err;
  // Its open call would go on storing records of a terminal that is gone.
  connections_.End(id, stats::ErrCashRemoved);
  newest_->Removed(id);
  return {};
}

common::Error handler::cash(int64_t id, http::Context&, db::CashWithStore* out) {
  return storage_->CashWithStoreById(id, out);
}

common::Error handler::storeList(http::Context& c) {
  baseListResponse<db::StoreWithCashs> list;
  if (common::Error err = storage_->StoreListByFilter(c.Query("q"), &list.List)) return err;
  return sendJson(c, list);
}

// The name and the time are checked before anything is stored; the time
// is set only when the request gives some of it.
common::Error handler::storeAdd(http::Context& c) {
  storeRequest body;
  if (common::Error err = bind(*this, c, &body)) return err;
  if (common::Error err = checkStoreNameLength(body.Name)) return err;
  db::StoreTimeChange time;
  // Only parses and checks into time; nothing is stored until both the name and the time have
  // passed.
  if (common::Error err = checkStoreTime(body, &time)) return err;
  db::Store out;
  if (common::Error err = storage_->StoreAdd(body.Name, &out)) return err;
  if (time.Zone || time.Hours) {
    if (common::Error err = storage_->StoreSetTime(out.Id, time, &out)) return err;
  }
  return sendJson(c, out);
}

common::Error handler::storeEdit(int64_t id, http::Context& c, db::Store* out) {
  storeRequest body;
  if (common::Error err = bind(*this, c, &body)) return err;
  if (common::Error err = checkStoreNameLength(body.Name)) return err;
  db::StoreTimeChange time;
  if (common::Error err = checkStoreTime(body, &time)) return err;
  if (common::Error err = storage_->StoreEdit(id, body.Name, out)) return err;
  // With no zone and no hours in the request, out stays as StoreEdit filled it.
  if (!time.Zone && !time.Hours) return {};
  return storage_->StoreSetTime(id, time, out);
}

common::Error handler::storeRemove(int64_t id, http::Context&, emptyResponse*) {
  // A store the storage reports as ErrStoreNotEmpty is answered 423 by convertError.
  return storage_->StoreRemove(id);
}

// A missing or null target is a bad store id, as one in the path is.
common::Error handler::storeMerge(int64_t id, http::Context& c, db::Store* out) {
  storeMergeRequest body;
  if (common::Error err = bind(*this, c, &body)) return err;
  if (!body.Into) return errStoreBadId;
  // The path's store goes and the body's stays: id 3 with {"into": 5} moves the terminals of 3 to
  // 5. Equal ids are not checked here; convertError has an answer for ErrStoreMergeSelf.
  return storage_->StoreMerge(id, *body.Into, out);
}

common::Error handler::store(int64_t id, http::Context&, db::Store* out) {
  return storage_->StoreById(id, out);
}

}  // namespace api
