// A collected row as the summaries fold it: its id, terminal, date text,
// key columns and raw values in layout order, taken either from a stored
// row (catch-up) or from the record the write path has just stored.
//
// Thread safety: pure functions.
#pragma once

#include <sqlite3.h>

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/time.h"
#include "db/records.h"
#include "db/summary/sources.h"

namespace db::summary {

// A key column's value: an integer, a text or NULL (type as SQLite's).
struct KeyValue {
  int type = SQLITE_NULL;
  int64_t i = 0;
  std::string s;
  auto operator<=>(const KeyValue&) const = default;
};

struct RowValues {
  int64_t id = 0;
  int64_t cashid = 0;
  std::string date;  // sessions: the begin
  std::string end;   // sessions only
  // False for rows the summaries leave to the raw edges: a date that is
  // not text, a session that ends before it begins.
  bool summarised = true;
  std::vector<KeyValue> keys;   // the source's key columns
  std::vector<int64_t> values;  // the layout's raw columns (sessions: set by the fold)
};

// The values of a stored record R (Id set) of source d, read through R's
// field table by the stored column names; the session length is left to
// the fold.
template <class R>
RowValues ValuesOf(const SourceDef& d, const R& rec) {
  RowValues out;
  out.id = rec.Id;
  out.cashid = rec.Cashid;
  auto column = [&](std::string_view name, auto&& on_value) {
    for (const Field<R>& f : FieldsOf<R>()) {
      if (f.column == name) std::visit([&](auto m) { on_value(rec.*m); }, f.member);
    }
  };
  auto text = [](const auto& v) -> std::string {
    using V = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<V, common::Time>) return common::FormatDb(v);
    return {};
  };
  column(d.date, [&](const auto& v) { out.date = text(v); });
  if (d.source == Source::kSession) {
    column("end", [&](const auto& v) { out.end = text(v); });
    out.summarised = out.end >= out.date;
  }
  for (std::string_view k : d.keys) {
    KeyValue& kv = out.keys.emplace_back();
    column(k, [&](const auto& v) {
      using V = std::decay_t<decltype(v)>;
      if constexpr (std::is_same_v<V, std::string>) {
        kv = {SQLITE_TEXT, 0, v};
      } else if constexpr (std::is_same_v<V, NullString>) {
        if (v.Valid) kv = {SQLITE_TEXT, 0, v.String};
      } else if constexpr (std::is_integral_v<V>) {
        kv = {SQLITE_INTEGER, static_cast<int64_t>(v), {}};
      }
    });
  }
  if (d.source == Source::kSession) return out;
  for (const ColumnParts& c : d.layout->columns) {
    int64_t& value = out.values.emplace_back();
    column(c.column, [&](const auto& v) {
      using V = std::decay_t<decltype(v)>;
      if constexpr (std::is_integral_v<V>) value = static_cast<int64_t>(v);
    });
  }
  return out;
}

}  // namespace db::summary
