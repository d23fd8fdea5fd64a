#include "bare_insert.h"

#include <sqlite3.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "db/connection.h"
#include "db/sqlite3.h"
#include "history.h"
#include "stats/convert.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st_, nullptr) != SQLITE_OK) {
      err_ = common::Error::New(std::string("prepare: ") + sqlite3_errmsg(db));
    }
  }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Int(int64_t v) {
    sqlite3_bind_int64(st_, ++next_, v);
    return *this;
  }
  Statement& Text(const std::string& v) {
    sqlite3_bind_text(st_, ++next_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Time(const common::Time& t) { return Text(common::FormatDb(t)); }
  // Runs to the end; the first column of the first row (the new id).
  common::Error Run(int64_t* first = nullptr) {
    next_ = 0;
    int rc;
    bool seen = false;
    while ((rc = sqlite3_step(st_)) == SQLITE_ROW) {
      if (!seen && first) *first = sqlite3_column_int64(st_, 0);
      seen = true;
    }
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    if (rc != SQLITE_DONE) return common::Error::New(std::string("step: ") + sqlite3_errmsg(db_));
    return {};
  }
  const common::Error& err() const { return err_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
  int next_ = 0;
  common::Error err_;
};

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

common::Error BareInsertRate(const std::string& path, uint64_t max_records, double max_seconds,
                             Rate* out) {
  {
    // The schema, made the server's way.
    std::unique_ptr<db::Storage> storage;
    if (common::Error err = db::NewSqlite3(path, &storage)) return err;
  }
  std::unique_ptr<db::sqlite::Database> conn;
  if (common::Error err = db::OpenConnection(path, &conn)) return err;
  sqlite3* db = conn->handle();
  std::map<std::string, std::string> sql;
  for (auto& [name, text] : db::sqliteStorage::StatementSet()) sql.emplace(name, text);

  Statement begin(db, "BEGIN"), commit(db, "COMMIT"), rollback(db, "ROLLBACK");
  Statement ad(db, sql["adAdd"]), document(db, sql["documentAdd"]),
      payment(db, sql["documentPaymentAdd"]), intervention(db, sql["interventionAdd"]),
      position(db, sql["positionAdd"]), session(db, sql["sessionAdd"]);
  for (const Statement* st :
       {&begin, &commit, &rollback, &ad, &document, &payment, &intervention, &position, &session}) {
    if (st->err()) return st->err();
  }

  Source source;
  const Clock::time_point start = Clock::now();
  const auto limit = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(max_seconds));
  uint64_t n = 0;
  for (; n < max_records && Clock::now() < limit; ++n) {
    int64_t cashid = 0;
    stats::Stat stat = source.Next(&cashid);
    common::Error err;
    switch (stat.stat_case()) {
      case stats::Stat::kAd: {
        db::Ad a = stats::AdFromProto(cashid, stat.ad());
        err = ad.Int(a.Cashid)
                  .Time(a.Date)
                  .Int(a.Duration)
                  .Text(a.Name)
                  .Text(a.Path)
                  .Int(a.Index)
                  .Int(a.TargetDuration)
                  .Int(a.ScreenIndex)
                  .Text(a.PlaylistName)
                  .Run();
        break;
      }
      case stats::Stat::kDocument: {
        db::Document d = stats::DocumentFromProto(cashid, stat.document());
        if ((err = begin.Run())) break;
        int64_t id = 0;
        err = document.Int(d.Cashid)
                  .Time(d.Date)
                  .Int(d.Duration)
                  .Int(d.DurationForming)
                  .Int(d.DurationPayment)
                  .Int(d.DurationProcessing)
                  .Int(d.DurationAccessTest)
                  .Int(d.DurationAttendantMode)
                  .Int(static_cast<int64_t>(d.Sum))
                  .Int(static_cast<int64_t>(d.Positions))
                  .Int(d.Help)
                  .Int(d.Cashier)
                  .Int(static_cast<int64_t>(d.Bags))
                  .Int(d.ClientCard)
                  .Int(d.Closed)
                  .Run(&id);
        for (const db::DocumentPayment& p : d.Payments) {
          if (err) break;
          err = payment.Int(id).Int(p.Code).Int(p.Type).Int(static_cast<int64_t>(p.Sum)).Run();
        }
        err = err ? (rollback.Run(), err) : commit.Run();
        break;
      }
      case stats::Stat::kIntervention: {
        db::Intervention i = stats::InterventionFromProto(cashid, stat.intervention());
        err = intervention.Int(i.Cashid)
                  .Time(i.Date)
                  .Int(i.Type)
                  .Int(i.DurationAccessTest)
                  .Int(i.DurationAttendantMode)
                  .Int(i.CheckStatus)
                  .Text(i.Message)
                  .Run();
        break;
      }
      case stats::Stat::kPosition: {
        db::Position p = stats::PositionFromProto(cashid, stat.position());
        err = position.Int(p.Cashid)
                  .Time(p.Date)
                  .Int(p.InCashier)
                  .Int(p.InEdit)
                  .Text(p.Barcode)
                  .Int(p.Fractional)
                  .Int(p.FromScales)
                  .Int(p.VisualVerify)
                  .Int(p.BypassWeightControl)
                  .Int(p.MinAge)
                  .Int(p.FuzzyWeight)
                  .Int(p.LowWeight)
                  .Int(p.WrongWeight)
                  .Int(p.NotFound)
                  .Int(p.DurationWeighting)
                  .Int(p.DurationAdding)
                  .Int(p.DurationPlaced)
                  .Run();
        break;
      }
      case stats::Stat::kSession: {
        db::Session s = stats::SessionFromProto(cashid, stat.session());
        err = session.Int(s.Cashid).Time(s.Begin).Time(s.End).Run();
        break;
      }
      case stats::Stat::STAT_NOT_SET:
        break;
    }
    if (err) return err;
  }
  out->records = n;
  out->seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {};
}

}  // namespace bench
