// The statistics reads of SqliteStorage (core/backend.h's StatsReading):
// each statement of the statement table by id and form, prepared at
// start-up, run through its summary form when that answers for the window
// (summaries.h), plainly otherwise. The operations themselves are
// core/stats.cpp.
#include <utility>

#include "db/sqlite/stats_row.h"
#include "db/sqlite/storage.h"
#include "db/sqlite/values.h"

namespace db {

using core::RecordRef;

struct SqliteStorage::StatsReading final : core::StatsReading {
  StatsReading(SqliteStorage* s, const Time& from, const Time& to) : s(s), from(from), to(to) {}

  Error Rows(StatsSql sql, StatsForm form, RecordRef req, const RowFunc& on_row) override {
    const size_t i = static_cast<size_t>(sql);
    sqlite::Statement* st = form == StatsForm::kStore ? &s->statsForStore[i] : &s->stats[i];
    if (summary::Query* q = s->summaries->For(st, from)) {
      return q->Rows(req, from, to, [&](const core::StatsRow& row) { return on_row(row, true); });
    }
    st->Reset();
    if (Error err = BindRef(st, req)) return err;
    return st->ForEach([&](const sqlite::Row& row) { return on_row(SqliteStatsRow(row), false); });
  }

  Error Exists(core::StatsItem item, RecordRef req, bool* found) override {
    sqlite::Statement* st = item == core::StatsItem::kAdName       ? &s->adExists
                            : item == core::StatsItem::kAdPlaylist ? &s->adPlaylistExists
                                                                   : &s->interventionExists;
    st->Reset();
    if (Error err = BindRef(st, req)) return err;
    return st->QueryRow([](const sqlite::Row&) { return Error(); }, found);
  }

  SqliteStorage* s;
  const Time& from;
  const Time& to;
};

Error SqliteStorage::ReadStats(const Time& from, const Time& to,
                               const std::function<Error(core::StatsReading&)>& body) {
  StatsReading reading(this, from, to);
  return body(reading);
}

}  // namespace db
