// A collected row as the summaries fold it: its id, terminal, date text,
// key columns and raw values in layout order, as read from its table.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

namespace db::summary {

// What a key column holds; the order is that of the summary rows' keys
// (integers before texts before NULL).
enum class KeyType : uint8_t { kInteger, kText, kNull };

// A key column's value: an integer, a text or NULL.
struct KeyValue {
  KeyType type = KeyType::kNull;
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
  std::vector<int64_t> values;  // the layout's raw columns
};

}  // namespace db::summary
