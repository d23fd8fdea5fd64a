/*
 * Measures how fast a single SQLite connection can store simulated records. Source merges the
 * histories of a fixed set of terminals into one stream, InsertOne converts each record to its
 * table's row and hands it to the raw inserter, and BareInsertRate groups the inserts into
 * transactions and times them. The schema must exist before the connection and its inserter are
 * opened. The first error ends the run and is returned.
 */
#include "bare_insert.h"

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "db/sqlite/connection.h"
#include "db/sqlite/open.h"
#include "db/storage.h"
#include "dbgen/raw_inserter.h"
#include "history.h"
#include "stats/convert.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

common::Error Exec(sqlite3* db, const char* sql) {
  // No message buffer is requested, so the text is read from the handle at once, before another
  // call on it can replace the error.
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return common::Error::New(std::string(sql) + ": " + sqlite3_errmsg(db));
  }
  return {};
}

// The records the simulator pushes: oldest first across kinds, for a few
// terminals in turn.
class Source {
 public:
  static constexpr int kTerminals = 50;
  Source() {
    for (int i = 0; i < kTerminals; ++i) {
      histories_.emplace_back(1, i, common::Time{1704067200, 0, 0});
      watermarks_.emplace_back();
      watermarks_.back().fill(common::Time::Zero());
    }
  }
  // The next record and the terminal it belongs to (its cashid is index + 1).
  stats::Stat Next(int64_t* cashid) {
    // Turns 0 to 49 yield cashids 1 to 50, and turn 50 starts again at 1.
    int t = turn_++ % kTerminals;
    *cashid = t + 1;
    std::optional<sim::Record> oldest;
    int kind = 0;
    for (int k = 0; k < sim::kKinds; ++k) {
      std::optional<sim::Record> r =
          histories_[t].After(static_cast<sim::Kind>(k), watermarks_[t][k], kFarFuture);
      // The strict comparison lets the lower kind win when two times are equal.
      if (r && (!oldest || r->time < oldest->time)) {
        oldest = std::move(r);
        kind = k;
      }
    }
    // Only the chosen kind moves on. With kinds waiting at times 5 and 7, this turn returns 5; if
    // that kind's next record is at 9, the terminal's next turn returns 7.
    watermarks_[t][kind] = oldest->time;
    return std::move(oldest->stat);
  }

 private:
  static constexpr common::Time kFarFuture{4102444800, 0, 0};
  std::vector<sim::History> histories_;
  std::vector<std::array<common::Time, sim::kKinds>> watermarks_;
  uint64_t turn_ = 0;
};

common::Error InsertOne(dbgen::RawInserter& insert, int64_t cashid, const stats::Stat& stat) {
  switch (stat.stat_case()) {
    case stats::Stat::kAd:
      return insert.Ad(stats::AdFromProto(cashid, stat.ad()));
    case stats::Stat::kDocument:
      return insert.Document(stats::DocumentFromProto(cashid, stat.document()));
    case stats::Stat::kIntervention:
      return insert.Intervention(stats::InterventionFromProto(cashid, stat.intervention()));
    case stats::Stat::kPosition:
      return insert.Position(stats::PositionFromProto(cashid, stat.position()));
    case stats::Stat::kSession:
      return insert.Session(stats::SessionFromProto(cashid, stat.session()));
    case stats::Stat::STAT_NOT_SET:
      break;
  }
  return {};
}

}  // namespace

common::Error BareInsertRate(const std::string& path, uint64_t per_transaction,
                             uint64_t max_records, double max_seconds, Rate* out) {
  {
    // The schema, made the server's way.
    std::unique_ptr<db::Storage> storage;
    // The storage is destroyed at the end of this block, before the measured connection opens.
    if (common::Error err = db::NewSqlite3(path, &storage)) return err;
  }
  std::unique_ptr<db::sqlite::Database> conn;
  if (common::Error err = db::OpenConnection(path, &conn)) return err;
  sqlite3* db = conn->handle();
  if (common::Error err = Exec(db, "PRAGMA journal_mode = WAL")) return err;
  // Declared after conn, so it is destroyed first, while the handle is still open.
  std::unique_ptr<dbgen::RawInserter> insert;
  if (common::Error err = dbgen::RawInserter::Open(db, &insert)) return err;

  // Records are made ahead of the clock, a chunk at a time: the limit
  // measured is the database's, not the record generator's.
  constexpr uint64_t kChunk = 10000;
  Source source;
  std::vector<std::pair<int64_t, stats::Stat>> chunk;
  Clock::duration spent{};
  uint64_t n = 0;
  // Time is checked only between chunks, so a run can exceed max_seconds by up to a chunk's work.
  while (n < max_records && spent < std::chrono::duration<double>(max_seconds)) {
    chunk.clear();
    for (uint64_t i = 0; i < kChunk && n + i < max_records; ++i) {
      int64_t cashid = 0;
      stats::Stat stat = source.Next(&cashid);
      chunk.emplace_back(cashid, std::move(stat));
    }
    const Clock::time_point start = Clock::now();
    for (auto& [cashid, stat] : chunk) {
      // Counting by n lets a transaction span chunks: with 3 per transaction, the first 10000
      // records leave one open holding a single record.
      if (n % per_transaction == 0) {
        if (common::Error err = Exec(db, "BEGIN")) return err;
      }
      if (common::Error err = InsertOne(*insert, cashid, stat)) return err;
      if (++n % per_transaction == 0) {
        if (common::Error err = Exec(db, "COMMIT")) return err;
      }
    }
    spent += Clock::now() - start;
  }
  // Commits the last, partly filled transaction, and counts its cost too.
  if (n % per_transaction != 0) {
    const Clock::time_point start = Clock::now();
    if (common::Error err = Exec(db, "COMMIT")) return err;
    spent += Clock::now() - start;
  }
  out->records = n;
  out->seconds = std::chrono::duration<double>(spent).count();
  return {};
}

}  // namespace bench
