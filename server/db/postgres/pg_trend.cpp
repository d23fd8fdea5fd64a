// The trend operation over PostgreSQL: the raw rows of the whole period,
// each given to the bucket whose start key is the greatest not above its
// date text (the window rules of the statistics), and the session time
// inside each bucket from the clock readings of begin and end, as the
// SQLite storage reads its raw rows.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/postgres/pg_storage.h"
#include "db/postgres/pg_values.h"
#include "db/trend/frame.h"

namespace db {
namespace {

// The integer of a column, NULL as 0.
Error Int(const pg::Row& row, int column, int64_t* out) {
  std::optional<int64_t> v;
  Error err = pg::ReadColumn(row, column, &v);
  *out = v.value_or(0);
  return err;
}

std::string TerminalFilter(TrendScope scope) {
  switch (scope) {
    case TrendScope::kAll:
      return " AND :id::bigint IS NOT NULL";
    case TrendScope::kStore:
      return " AND cashid IN (SELECT cashid FROM cash WHERE storeid = :id::bigint)";
    case TrendScope::kCash:
      return " AND cashid = :id::bigint";
  }
  return "";
}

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
  if (period.Buckets() == 0) {
    *out = std::move(result);
    return {};
  }
  TrendFrame frame(period);

  const std::string filter = TerminalFilter(scope);
  const std::map<std::string, std::string> values = {
      {"from", common::FormatDb(period.edges.front())},
      {"to", common::FormatDb(period.edges.back())},
      {"id", std::to_string(id)}};
  auto run = [&](const std::string& sql, const pg::RowFunc& on_row) {
    const pg::Statement st = pg::Statement::Of(sql);
    std::vector<pg::Param> params;
    for (const std::string& name : st.names) params.push_back(values.at(name));
    return conn()->Query(st, params, on_row);
  };
  auto window = [&](std::string_view date) {
    return std::string(" WHERE ") + std::string(date) + " > :from AND " + std::string(date) +
           " < :to" + filter;
  };
  Error err =
      run("SELECT date, duration, sum FROM document" + window("date"), [&](const pg::Row& row) {
        int64_t duration = 0, sum = 0;
        Error e = Int(row, 1, &duration);
        if (!e) e = Int(row, 2, &sum);
        TrendFigures& f = frame.BucketOf(row.Text(0));
        ++f.documents;
        f.document_time += duration;
        f.document_sum += sum;
        f.document_time_nonzero += duration != 0;
        return e;
      });
  if (!err) {
    err = run("SELECT date FROM position" + window("date"), [&](const pg::Row& row) {
      ++frame.BucketOf(row.Text(0)).positions;
      return Error();
    });
  }
  if (!err) {
    err = run("SELECT date, type FROM intervention" + window("date"), [&](const pg::Row& row) {
      TrendFigures& f = frame.BucketOf(row.Text(0));
      ++f.interventions;
      int64_t type = -1;
      if (!row.IsNull(1) && !Int(row, 1, &type) && type >= 0 &&
          type < static_cast<int64_t>(f.intervention_types.size())) {
        ++f.intervention_types[static_cast<size_t>(type)];
      }
      return Error();
    });
  }
  if (!err) {
    err = run("SELECT date, duration FROM ad" + window("date"), [&](const pg::Row& row) {
      int64_t duration = 0;
      Error e = Int(row, 1, &duration);
      TrendFigures& f = frame.BucketOf(row.Text(0));
      ++f.ads;
      f.ad_time += duration;
      return e;
    });
  }
  if (!err) {
    err = run("SELECT begin FROM session" + window("begin"), [&](const pg::Row& row) {
      ++frame.BucketOf(row.Text(0)).sessions;
      return Error();
    });
  }
  if (!err) {
    // Every session that overlaps the period, clipped to it, spread over
    // the buckets it reaches.
    err =
        run("SELECT begin, \"end\" FROM session WHERE begin < :to AND \"end\" > :from AND "
            "\"end\" >= begin" +
                filter,
            [&](const pg::Row& row) {
              frame.AddInside(Reading(common::ParseDb(row.Text(0))),
                              Reading(common::ParseDb(row.Text(1))), frame.readings().front(),
                              frame.readings().back());
              return Error();
            });
  }
  // Terminals the utilisation is shared by.
  int64_t terminals = 1;
  if (!err && scope != TrendScope::kCash) {
    const std::string where =
        scope == TrendScope::kStore ? "storeid = :id::bigint" : ":id::bigint IS NOT NULL";
    err = conn()->Query(pg::Statement::Of("SELECT COUNT(*) FROM cash WHERE " + where),
                      {std::to_string(id)},
                      [&](const pg::Row& row) { return Int(row, 0, &terminals); });
  }
  if (err) {
    PgLog().Error(err);
    return err;
  }
  frame.SetUtilisation(terminals);
  result.buckets = std::move(frame.buckets());
  *out = std::move(result);
  return {};
}

}  // namespace db
