// The statistics operations at volume, on a file written by the database
// generator's fast path: the generated records, kept in memory as well,
// give the oracle's answer. This also checks that the generator writes the
// columns in the encodings the storage reads.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/sqlite/open.h"
#include "db/stats/stats_test_support.h"
#include "dbgen/generator.h"
#include "dbgen/writer.h"
#include "server_process.h"

namespace db::stats_test {
namespace {

using common::kHour;

// Keeps the generated records as a data set for the oracle.
class DatasetSink final : public dbgen::Sink {
 public:
  // Keeps a reference to the caller's data set, which must outlive the sink.
  explicit DatasetSink(Dataset* d) : d_(*d) {}
  // Returning an empty Error reports success, as in the other overrides, so this sink never gives
  // the generator a failure.
  Error Ad(const db::Ad& a) override {
    d_.ads.push_back(a);
    return {};
  }
  Error Document(const db::Document& x) override {
    d_.documents.push_back(x);
    return {};
  }
  Error Intervention(const db::Intervention& i) override {
    d_.interventions.push_back({i, false});
    return {};
  }
  Error Position(const db::Position& p) override {
    d_.positions.push_back(p);
    return {};
  }
  Error Session(const db::Session& s) override {
    d_.sessions.push_back(s);
    return {};
  }

 private:
  Dataset& d_;
};

// The generator runs twice from the same options, once into the file and once into memory. The
// comparison holds only if both runs yield the same records, so the options must not change
// between them.
TEST(StatsGeneratedTest, OperationsMatchTheOracleOnAGeneratedFile) {
  dbgen::Options o;
  o.records = 20000;
  o.terminals = 12;
  o.unregistered = 2;
  o.stores = 3;
  o.days = 5;
  o.seed = 7;
  // A fixed end, not the current time, keeps the generated data under the fixed dates of the
  // windows below.
  o.end = Utc("2025-02-01T00:00:00Z");

  testsupport::TempDir dir;
  const std::string path = dir.File("store.db");
  const Error written = dbgen::WriteDatabase(path, o, nullptr);
  ASSERT_FALSE(written) << written.Message();
  Dataset data;
  for (const dbgen::Terminal& t : dbgen::Fleet(o)) {
    // Unregistered terminals stay out of the oracle's catalogue while their records still reach it
    // through the sink.
    if (t.registered) data.catalogue.push_back({t.name, t.store, t.address});
  }
  DatasetSink sink(&data);
  ASSERT_FALSE(dbgen::Generate(o, &sink));
  const Oracle oracle(data);

  // Declared after the temporary directory and so destroyed before it, which releases the storage
  // while the directory object still exists.
  std::unique_ptr<Storage> storage;
  ASSERT_FALSE(NewSqlite3(path, &storage));
  Storage& s = *storage;
  // The middle window starts at 07:13 and ends half a second past 16:00, so neither edge falls on
  // a whole hour and records near both must be selected exactly.
  const Window windows[] = {
      {Time::Zero(), Utc("9999-01-01T00:00:00Z"), "all time"},
      {Plus(o.end, -24 * kHour), o.end, "last day"},
      {Utc("2025-01-28T07:13:00Z"), Utc("2025-01-29T16:00:00.5Z"), "middle"},
  };
  for (const Window& w : windows) {
    SCOPED_TRACE(w.label);
    const Time& from = w.from;
    const Time& to = w.to;
    // decay_t removes const and the reference, giving a fresh result of the oracle's type to fill.
    // A failed ASSERT leaves only this lambda, so the remaining operations are still compared.
    auto check = [](const auto& want, auto call, const char* what) {
      std::decay_t<decltype(want)> got;
      const Error err = call(&got);
      ASSERT_FALSE(err) << what << ": " << err.Message();
      ExpectSame(want, got, what);
    };
    check(
        oracle.Stats({}, w), [&](auto* r) { return s.Stats(from, to, r); }, "Stats");
    check(
        oracle.AdStats({}, w), [&](auto* r) { return s.AdStats(from, to, r); }, "AdStats");
    check(
        oracle.DocumentStats(w), [&](auto* r) { return s.DocumentStats(from, to, r); },
        "DocumentStats");
    check(
        oracle.PositionStats(w), [&](auto* r) { return s.PositionStats(from, to, r); },
        "PositionStats");
    check(
        oracle.SessionStats(w), [&](auto* r) { return s.SessionStats(from, to, r); },
        "SessionStats");
    check(
        oracle.InterventionStats({}, w), [&](auto* r) { return s.InterventionStats(from, to, r); },
        "InterventionStats");
    check(
        oracle.MessageStats({}, w), [&](auto* r) { return s.MessageStats(from, to, r); },
        "MessageStats");
    // The oracle's Stats serves both cases: {} above means all terminals, 4 restricts it to that
    // one.
    check(
        oracle.Stats(4, w), [&](auto* r) { return s.CashStats(4, from, to, r); }, "CashStats");
    check(
        oracle.CashSessionList(4, w), [&](auto* r) { return s.CashSessionList(4, from, to, r); },
        "CashSessionList");
    // The oracle's answer is dereferenced, so these names must occur in the generated data, and
    // the same goes for the playlists and the message text below.
    for (const char* name : {"Карта покупателя", "Оплата по QR-коду"}) {
      check(
          *oracle.AdStatsByName(name, w),
          [&](auto* r) { return s.AdStatsByName(name, from, to, r); }, name);
    }
    // The empty name selects the showings without a playlist.
    for (const char* playlist : {"Акции", ""}) {
      check(
          *oracle.AdStatsByPlaylist(playlist, w),
          [&](auto* r) { return s.AdStatsByPlaylist(playlist, from, to, r); }, playlist);
    }
    // Not dereferenced, unlike its neighbours: an intervention type has no existence check, and
    // one never seen gives zeros.
    check(
        oracle.InterventionStatsByType(1, w),
        [&](auto* r) { return s.InterventionStatsByType(1, from, to, r); },
        "InterventionStatsByType");
    check(
        *oracle.MessageStatsByText("Неверный вес товара", w),
        [&](auto* r) { return s.MessageStatsByText("Неверный вес товара", from, to, r); },
        "MessageStatsByText");
  }
  // The unregistered terminals' records count in the totals only.
  db::CashSessionList none;
  // Number 11 lies within the 12 generated terminals but is not in the catalogue, so the answer is
  // an error, not an empty list.
  EXPECT_TRUE(s.CashSessionList(11, Time::Zero(), o.end, &none).Is(ErrCashNotFound));
}

}  // namespace
}  // namespace db::stats_test
