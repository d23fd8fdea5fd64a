#include "bare_insert.h"

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <optional>

#include "db/connection.h"
#include "db/storage.h"
#include "dbgen/raw_inserter.h"
#include "history.h"
#include "stats/convert.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

common::Error Exec(sqlite3* db, const char* sql) {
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
    int t = turn_++ % kTerminals;
    *cashid = t + 1;
    std::optional<sim::Record> oldest;
    int kind = 0;
    for (int k = 0; k < sim::kKinds; ++k) {
      std::optional<sim::Record> r =
          histories_[t].After(static_cast<sim::Kind>(k), watermarks_[t][k], kFarFuture);
      if (r && (!oldest || r->time < oldest->time)) {
        oldest = std::move(r);
        kind = k;
      }
    }
    watermarks_[t][kind] = oldest->time;
    return std::move(oldest->stat);
  }

 private:
  static constexpr common::Time kFarFuture{4102444800, 0, 0};
  std::vector<sim::History> histories_;
  std::vector<std::array<common::Time, sim::kKinds>> watermarks_;
  uint64_t turn_ = 0;
};

}  // namespace

common::Error BareInsertRate(const std::string& path, uint64_t per_transaction,
                             uint64_t max_records, double max_seconds, Rate* out) {
  {
    // The schema, made the server's way.
    std::unique_ptr<db::Storage> storage;
    if (common::Error err = db::NewSqlite3(path, &storage)) return err;
  }
  std::unique_ptr<db::sqlite::Database> conn;
  if (common::Error err = db::OpenConnection(path, &conn)) return err;
  sqlite3* db = conn->handle();
  if (common::Error err = Exec(db, "PRAGMA journal_mode = WAL")) return err;
  std::unique_ptr<dbgen::RawInserter> insert;
  if (common::Error err = dbgen::RawInserter::Open(db, &insert)) return err;

  Source source;
  const Clock::time_point start = Clock::now();
  const auto limit = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(max_seconds));
  uint64_t n = 0;
  for (; n < max_records && Clock::now() < limit; ++n) {
    if (n % per_transaction == 0) {
      if (common::Error err = Exec(db, "BEGIN")) return err;
    }
    int64_t cashid = 0;
    stats::Stat stat = source.Next(&cashid);
    common::Error err;
    switch (stat.stat_case()) {
      case stats::Stat::kAd:
        err = insert->Ad(stats::AdFromProto(cashid, stat.ad()));
        break;
      case stats::Stat::kDocument:
        err = insert->Document(stats::DocumentFromProto(cashid, stat.document()));
        break;
      case stats::Stat::kIntervention:
        err = insert->Intervention(stats::InterventionFromProto(cashid, stat.intervention()));
        break;
      case stats::Stat::kPosition:
        err = insert->Position(stats::PositionFromProto(cashid, stat.position()));
        break;
      case stats::Stat::kSession:
        err = insert->Session(stats::SessionFromProto(cashid, stat.session()));
        break;
      case stats::Stat::STAT_NOT_SET:
        break;
    }
    if (err) return err;
    if ((n + 1) % per_transaction == 0) {
      if (common::Error err = Exec(db, "COMMIT")) return err;
    }
  }
  if (n % per_transaction != 0) {
    if (common::Error err = Exec(db, "COMMIT")) return err;
  }
  out->records = n;
  out->seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {};
}

}  // namespace bench
