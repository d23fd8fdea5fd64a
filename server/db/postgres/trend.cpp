// The trend reads over PostgreSQL (db/trend/summary_trend.h's TrendReader)
// in one snapshot, so the watermarks and the summary rows agree
// whatever other processes write and fold meanwhile.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "db/postgres/storage.h"
#include "db/postgres/values.h"
#include "db/trend/summary_trend.h"

namespace db {
namespace {

class PgTrendRow final : public TrendReader::Row {
 public:
  explicit PgTrendRow(const pg::Row& r) : r_(r) {}
  std::string_view Text(int column) const override { return r_.Text(column); }
  int64_t Int(int column) const override { return Integer(column).value_or(0); }
  std::optional<int64_t> Integer(int column) const override {
    std::optional<int64_t> v;
    if (pg::ReadColumn(r_, column, &v)) return std::nullopt;
    return v;
  }

 private:
  const pg::Row& r_;
};

// The trend's statements in one summary reading (one snapshot, each
// table's bookkeeping read once).
class Reader final : public TrendReader {
 public:
  explicit Reader(pg::SummaryReading* reading) : reading_(reading) {}

  Error Query(const std::string& sql, int64_t id, int64_t w, const Texts& texts,
              const std::function<void(const Row&)>& on_row) override {
    const pg::Statement st = pg::Statement::Of(sql);
    pg::NamedParams values = {{"id", std::to_string(id)}, {"w", std::to_string(w)}};
    for (const auto& [name, value] : texts) values.emplace(name, value);
    const std::vector<pg::Param> params = pg::ParamsByName(st, values);
    return reading_->conn()->Query(st, params, [&](const pg::Row& r) {
      on_row(PgTrendRow(r));
      return Error();
    });
  }
  Error State(summary::Source s, summary::TableState* out) override {
    return reading_->State(s, out);
  }

 private:
  pg::SummaryReading* reading_;
};

}  // namespace

Error PgStorage::ReadTrend(const std::function<Error(TrendReader&, SqlDialect)>& body) {
  pg::SummaryReading reading(conn(), summaries.get());
  Reader reader(&reading);
  return body(reader, SqlDialect::kPostgres);
}

}  // namespace db
