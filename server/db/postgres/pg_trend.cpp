// The trend operation over PostgreSQL: the summary trend (summary_trend.h)
// read in one snapshot, so the watermarks and the summary rows agree
// whatever other processes write and fold meanwhile.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "db/postgres/pg_storage.h"
#include "db/postgres/pg_values.h"
#include "db/trend/summary_trend.h"

namespace db {
namespace {

// Answers a trend request: Trend looks up the cash or store, then runs SummaryTrend over a Reader,
// which binds the named parameters of each statement, hands result rows on through PgRow and tells
// which summaries are usable. Its statements and summary answers go through one SummaryReading.
// The caller's output is assigned only on success.
class PgRow final : public TrendReader::Row {
 public:
  explicit PgRow(const pg::Row& r) : r_(r) {}
  std::string_view Text(int column) const override { return r_.Text(column); }
  // A column without a readable integer comes out as 0; Integer keeps the two apart.
  int64_t Int(int column) const override { return Integer(column).value_or(0); }
  std::optional<int64_t> Integer(int column) const override {
    std::optional<int64_t> v;
    if (pg::ReadColumn(r_, column, &v)) return std::nullopt;
    return v;
  }

 private:
  // Refers to a temporary of Connection::Query, so a PgRow must not outlive its on_row call.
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
    std::vector<pg::Param> params;
    // Names are unique and in $n order, so one value per name fits: ":id, :w, :id" becomes "$1,
    // $2, $1" with two params.
    for (const std::string& name : st.names) {
      if (name == "id") {
        params.emplace_back(std::to_string(id));
      } else if (name == "w") {
        params.emplace_back(std::to_string(w));
      } else {
        // Stays NULL when texts lacks the name; the last of duplicate names wins.
        pg::Param value;
        for (const auto& [n, v] : texts) {
          if (n == name) value = v;
        }
        params.push_back(std::move(value));
      }
    }
    return reading_->conn()->Query(st, params, [&](const pg::Row& r) {
      on_row(PgRow(r));
      return Error();
    });
  }
  bool Usable(summary::Source s) override { return answer(s).usable; }
  int64_t FoldedId(summary::Source s) override { return answer(s).folded_id; }
  int64_t SessionSpan() override { return answer(summary::Source::kSession).span; }
  const Error& error() const { return err_; }

 private:
  pg::Summaries::Answer answer(summary::Source s) {
    pg::Summaries::Answer a;
    // A failure leaves the table unsummarised (read raw) and is reported.
    if (Error err = reading_->Answering(s, &a); err && !err_) err_ = err;
    return a;
  }

  pg::SummaryReading* reading_;
  Error err_;
};

}  // namespace

Error pgStorage::Trend(TrendScope scope, int64_t id, const TrendPeriod& period, db::Trend* out) {
  if (scope == TrendScope::kCash) {
    CashWithStore cash;
    if (Error err = CashById(id, &cash)) return err;
  }
  if (scope == TrendScope::kStore) {
    Store store;
    if (Error err = StoreById(id, &store)) return err;
  }
  db::Trend result;
  result.bucket = period.bucket;
  result.edges = period.edges;
  // Without buckets no reading is opened, and the result carries just the bucket and edges.
  if (period.Buckets() > 0) {
    pg::SummaryReading reading(conn(), summaries.get());
    Reader reader(&reading);
    Error err = SummaryTrend(&reader, SqlDialect::kPostgres, scope, id, period, &result);
    // The lookups return plain values, so their first failure is collected here, and it discards a
    // result that SummaryTrend completed.
    if (!err) err = reader.error();
    if (err) {
      PgLog().Error(err);
      return err;
    }
  }
  *out = std::move(result);
  return {};
}

}  // namespace db
