#include "db/sqlite/exact_sum.h"

#include <sqlite3.h>

#include <cstring>
#include <string>

#include "common/int128.h"
#include "db/sqlite/error.h"

namespace db {
namespace {

using common::Int128;

// The running state of both aggregates. SQLite's aggregate context is only
// 8-byte aligned, so the state is copied in and out rather than used in
// place (a 128-bit integer wants 16).
struct Running {
  Int128 sum = 0;
  int64_t count = 0;
};

// Adds one value; SQLite hands a zeroed context to the first step, which
// is the empty state.
void Step(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
  void* p = sqlite3_aggregate_context(ctx, sizeof(Running));
  if (p == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  Running r;
  std::memcpy(&r, p, sizeof r);
  r.sum += sqlite3_value_int64(argv[0]);
  ++r.count;
  std::memcpy(p, &r, sizeof r);
}

// The state at the end, or false when no value was added (the result stays
// NULL).
bool Final(sqlite3_context* ctx, Running* out) {
  void* p = sqlite3_aggregate_context(ctx, 0);
  if (p == nullptr) return false;
  std::memcpy(out, p, sizeof *out);
  return out->count > 0;
}

void SumFinal(sqlite3_context* ctx) {
  Running r;
  if (!Final(ctx, &r)) return;
  const auto narrow = static_cast<int64_t>(r.sum);
  if (narrow == r.sum) {
    sqlite3_result_int64(ctx, narrow);
    return;
  }
  const std::string text = common::FormatInt128(r.sum);
  sqlite3_result_text(ctx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void AvgFinal(sqlite3_context* ctx) {
  Running r;
  if (!Final(ctx, &r)) return;
  sqlite3_result_int64(ctx, static_cast<int64_t>(r.sum / r.count));
}

common::Error Register(sqlite::Database* db, const char* name, void (*final)(sqlite3_context*)) {
  const int rc = sqlite3_create_function_v2(db->handle(), name, 1,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                            nullptr, nullptr, Step, final, nullptr);
  return rc == SQLITE_OK ? common::Error() : sqlite::ErrorFromCode(db->handle(), rc);
}

}  // namespace

common::Error RegisterExactAggregates(sqlite::Database* db) {
  if (common::Error err = Register(db, "exact_sum", SumFinal)) return err;
  return Register(db, "exact_avg", AvgFinal);
}

}  // namespace db
