// A result row of a SQLite statement read as a statistics row
// (core/backend.h's StatsRow), with the column encodings of values.h.
#pragma once

#include <variant>

#include "db/core/backend.h"
#include "db/sqlite/statement.h"
#include "db/sqlite/values.h"

namespace db {

class SqliteStatsRow final : public core::StatsRow {
 public:
  explicit SqliteStatsRow(const sqlite::Row& row) : row_(row) {}
  int size() const override { return row_.size(); }
  common::Error Read(int column, core::StatsSlot into) const override {
    return std::visit([&](auto* v) { return ReadColumn(row_, column, v); }, into);
  }

 private:
  const sqlite::Row& row_;
};

}  // namespace db
