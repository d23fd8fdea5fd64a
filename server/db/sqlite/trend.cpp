// The trend reads of SqliteStorage (db/trend/summary_trend.h's TrendReader)
// over the storage's connection, each statement prepared once.
#include <sqlite3.h>

#include <string>

#include "db/sqlite/log.h"
#include "db/sqlite/storage.h"
#include "db/trend/summary_trend.h"

namespace db {
namespace {

// Shows a SQLite row through the reader's interface. It only refers to the row, so on_row must
// copy what it wants to keep.
class SqliteTrendRow final : public TrendReader::Row {
 public:
  explicit SqliteTrendRow(const sqlite::Row& r) : r_(r) {}
  std::string_view Text(int column) const override { return r_.Text(column); }
  int64_t Int(int column) const override { return r_.Int64(column); }
  std::optional<int64_t> Integer(int column) const override {
    // Unlike Int, this checks the stored type first: NULL, REAL and TEXT values all give nullopt.
    if (r_.Type(column) != SQLITE_INTEGER) return std::nullopt;
    return r_.Int64(column);
  }

 private:
  const sqlite::Row& r_;
};

}  // namespace

struct SqliteStorage::TrendReader final : db::TrendReader {
  explicit TrendReader(SqliteStorage* s) : storage(s) {}

  Error Query(const std::string& sql, int64_t id, int64_t w, const Texts& texts,
              const std::function<void(const Row&)>& on_row) override {
    sqlite::Statement* st = nullptr;
    if (Error err = storage->trendStatement(sql, &st)) return err;
    // The statement is shared by every query with the same text, so it is rewound before new
    // values are bound.
    st->Reset();
    Error err;
    // Parameters are bound by name and skipped when the text does not use them, so callers can
    // pass id, w and all texts to any query. The first failed binding stops the later ones.
    if (const int i = st->ParameterIndex("id"); i > 0) err = st->BindInt64(i, id);
    if (const int i = st->ParameterIndex("w"); !err && i > 0) err = st->BindInt64(i, w);
    for (const auto& [name, value] : texts) {
      if (const int i = st->ParameterIndex(name); !err && i > 0) err = st->BindText(i, value);
    }
    if (err) return err;
    return st->ForEach([&](const sqlite::Row& r) {
      on_row(SqliteTrendRow(r));
      return Error();
    });
  }
  Error State(summary::Source s, summary::TableState* out) override {
    summary::Summaries& sums = *storage->summaries;
    *out = {sums.Usable(s), sums.FoldedId(s), sums.SessionSpan()};
    return {};
  }

  SqliteStorage* storage;
};

// Statements are kept under their full SQL text. One enters the map only after it has been
// prepared, so a failed text is tried again on the next call.
Error SqliteStorage::trendStatement(const std::string& sql, sqlite::Statement** out) {
  auto it = trendStatements.find(sql);
  if (it == trendStatements.end()) {
    sqlite::Statement st;
    if (Error err = db->Prepare(sql, &st)) {
      Log().Errorf("Ошибка подготовки запроса '%s'", sql);
      return err;
    }
    it = trendStatements.emplace(sql, std::move(st)).first;
  }
  *out = &it->second;
  return {};
}

Error SqliteStorage::ReadTrend(
    const std::function<Error(db::TrendReader&, SqlDialect)>& body) {
  // The reader lives on this stack frame; body must not keep a reference to it after returning.
  TrendReader reader(this);
  return body(reader, SqlDialect::kSqlite);
}

}  // namespace db
