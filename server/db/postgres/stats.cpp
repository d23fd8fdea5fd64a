// The statistics reads of PgStorage (core/backend.h's StatsReading): each
// statement of the statement table (db/stats/statements.h) built for
// PostgreSQL by id and form, run through its summary form when that
// answers for the window, plainly over the raw tables otherwise, all in the
// operation's one snapshot (summaries.h). The operations themselves are
// core/stats.cpp.
#include <array>

#include "db/postgres/records.h"
#include "db/postgres/storage.h"
#include "db/postgres/summaries.h"
#include "db/postgres/values.h"
#include "db/stats/statements.h"

namespace db {
namespace {

using core::RecordRef;

// The statistics statements in PostgreSQL's dialect, by id and form (no
// store form where the statement has none), and the drill-downs' look-ups.
struct Statements {
  std::array<std::array<pg::Statement, 2>, kStatsSqlCount> forms;
  pg::Statement adExists = pg::Statement::Of("SELECT 1 FROM ad WHERE name=:name LIMIT 1");
  pg::Statement adPlaylistExists =
      pg::Statement::Of("SELECT 1 FROM ad WHERE playlist_name=:playlist_name LIMIT 1");
  pg::Statement interventionExists =
      pg::Statement::Of("SELECT 1 FROM intervention WHERE message=:text LIMIT 1");

  Statements() {
    for (const StatsStatement& s : StatsStatements()) {
      auto& f = forms[static_cast<size_t>(s.id)];
      f[0] = pg::Statement::Of(StatsSqlText(s.id, StatsForm::kPlain, SqlDialect::kPostgres));
      if (HasStoreForm(s)) {
        f[1] = pg::Statement::Of(StatsSqlText(s.id, StatsForm::kStore, SqlDialect::kPostgres));
      }
    }
  }

  const pg::Statement& Of(core::StatsItem item) const {
    switch (item) {
      case core::StatsItem::kAdName:
        return adExists;
      case core::StatsItem::kAdPlaylist:
        return adPlaylistExists;
      case core::StatsItem::kMessageText:
        return interventionExists;
    }
    return adExists;  // every item is handled above
  }
};

const Statements& S() {
  static const Statements kStatements;
  return kStatements;
}

class PgStatsRow final : public core::StatsRow {
 public:
  explicit PgStatsRow(const pg::Row& row) : row_(row) {}
  int size() const override { return row_.size(); }
  Error Read(int column, core::StatsSlot into) const override {
    return std::visit([&](auto* v) { return pg::ReadColumn(row_, column, v); }, into);
  }

 private:
  const pg::Row& row_;
};

}  // namespace

struct PgStorage::StatsReading final : core::StatsReading {
  StatsReading(pg::Connection* conn, const pg::Summaries* summaries, const Time& from,
               const Time& to)
      : rd(conn, summaries), from(from), to(to) {}

  Error Rows(StatsSql sql, StatsForm form, RecordRef req, const RowFunc& on_row) override {
    const pg::Statement& plain = S().forms[static_cast<size_t>(sql)][static_cast<size_t>(form)];
    return rd.Rows(sql, form, plain, req, from, to,
                   [&](const pg::Row& row, bool parts) { return on_row(PgStatsRow(row), parts); });
  }

  Error Exists(core::StatsItem item, RecordRef req, bool* found) override {
    const pg::Statement& st = S().Of(item);
    std::vector<pg::Param> params;
    *found = false;
    if (Error err = pg::ParamsOf(st, req, &params)) return err;
    return rd.conn()->Query(st, params, [&](const pg::Row&) {
      *found = true;
      return Error();
    });
  }

  pg::SummaryReading rd;
  const Time& from;
  const Time& to;
};

Error PgStorage::ReadStats(const Time& from, const Time& to,
                           const std::function<Error(core::StatsReading&)>& body) {
  StatsReading reading(conn(), summaries.get(), from, to);
  return body(reading);
}

}  // namespace db
