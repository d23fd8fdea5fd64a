#include "db/sqlite/merge_parts.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>

#include "db/sqlite/error.h"

namespace db::summary {
namespace {

// One part's outcome as the BLOB holds it: the value's bits, then its type
// (0: no value yet, SQLITE_INTEGER or SQLITE_FLOAT); native byte order, the
// BLOB never leaves the connection. A REAL (a value stored past the 64-bit
// range) stays a REAL as SUM, MIN and MAX keep it, so that reading it fails
// as it would through them.
struct Slot {
  int64_t i = 0;
  double r = 0;
  uint8_t type = 0;
  double Number() const { return type == SQLITE_FLOAT ? r : static_cast<double>(i); }
};
constexpr size_t kSlotBytes = sizeof(int64_t) + 1;

Slot ReadSlot(const unsigned char* at) {
  Slot s;
  s.type = at[sizeof(int64_t)];
  if (s.type == SQLITE_FLOAT) {
    std::memcpy(&s.r, at, sizeof s.r);
  } else {
    std::memcpy(&s.i, at, sizeof s.i);
  }
  return s;
}

void WriteSlot(unsigned char* at, const Slot& s) {
  if (s.type == SQLITE_FLOAT) {
    std::memcpy(at, &s.r, sizeof s.r);
  } else {
    std::memcpy(at, &s.i, sizeof s.i);
  }
  at[sizeof(int64_t)] = s.type;
}

Slot SlotOf(sqlite3_value* v) {
  Slot s;
  if (sqlite3_value_numeric_type(v) == SQLITE_FLOAT) {
    s.type = SQLITE_FLOAT;
    s.r = sqlite3_value_double(v);
  } else {
    s.type = SQLITE_INTEGER;
    s.i = sqlite3_value_int64(v);
  }
  return s;
}

// The running state lives in SQLite's aggregate context: a part count,
// then the slots. SQLite zeroes the context on the first step, which is
// the empty state (no part has a value).
struct Header {
  int64_t parts;
};

void MergeStep(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  const auto parts = static_cast<size_t>(argc - 1);
  const auto* kinds = sqlite3_value_text(argv[0]);
  if (kinds == nullptr || static_cast<size_t>(sqlite3_value_bytes(argv[0])) != parts) {
    sqlite3_result_error(ctx, "merge_parts: one kind per part", -1);
    return;
  }
  auto* state = static_cast<unsigned char*>(
      sqlite3_aggregate_context(ctx, static_cast<int>(sizeof(Header) + parts * kSlotBytes)));
  if (state == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  unsigned char* slots = state + sizeof(Header);
  for (size_t i = 0; i < parts; ++i) {
    sqlite3_value* v = argv[i + 1];
    const int type = sqlite3_value_numeric_type(v);
    if (type == SQLITE_NULL) continue;
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) {
      sqlite3_result_error(ctx, "merge_parts: a part is not a number", -1);
      return;
    }
    const Slot x = SlotOf(v);
    Slot s = ReadSlot(slots + i * kSlotBytes);
    const bool exact = s.type != SQLITE_FLOAT && x.type != SQLITE_FLOAT;
    if (s.type == 0) {
      s = x;
    } else if (kinds[i] == 'n') {
      if (exact ? x.i < s.i : x.Number() < s.Number()) s = x;
    } else if (kinds[i] == 'x') {
      if (exact ? x.i > s.i : x.Number() > s.Number()) s = x;
    } else if (!exact) {
      s = Slot{0, s.Number() + x.Number(), SQLITE_FLOAT};
    } else if (__builtin_add_overflow(s.i, x.i, &s.i)) {
      sqlite3_result_error(ctx, "integer overflow", -1);
      return;
    }
    WriteSlot(slots + i * kSlotBytes, s);
  }
  Header h{static_cast<int64_t>(parts)};
  std::memcpy(state, &h, sizeof h);
}

void MergeFinal(sqlite3_context* ctx) {
  auto* state = static_cast<unsigned char*>(sqlite3_aggregate_context(ctx, 0));
  if (state == nullptr) return;  // no row at all: NULL
  Header h;
  std::memcpy(&h, state, sizeof h);
  sqlite3_result_blob(ctx, state + sizeof(Header), static_cast<int>(h.parts * kSlotBytes),
                      SQLITE_TRANSIENT);
}

void Part(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* blob = static_cast<const unsigned char*>(sqlite3_value_blob(argv[0]));
  const int64_t i = sqlite3_value_int64(argv[1]);
  const auto bytes = static_cast<int64_t>(sqlite3_value_bytes(argv[0]));
  if (blob == nullptr || i < 0 || (i + 1) * static_cast<int64_t>(kSlotBytes) > bytes) return;
  const Slot s = ReadSlot(blob + i * kSlotBytes);
  if (s.type == SQLITE_INTEGER) sqlite3_result_int64(ctx, s.i);
  if (s.type == SQLITE_FLOAT) sqlite3_result_double(ctx, s.r);
}

}  // namespace

common::Error RegisterPartFunctions(sqlite::Database* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  int rc = sqlite3_create_function_v2(db->handle(), "merge_parts", -1, kFlags, nullptr, nullptr,
                                      MergeStep, MergeFinal, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_create_function_v2(db->handle(), "part", 2, kFlags, nullptr, Part, nullptr,
                                    nullptr, nullptr);
  }
  return rc == SQLITE_OK ? common::Error() : sqlite::ErrorFromCode(db->handle(), rc);
}

}  // namespace db::summary
