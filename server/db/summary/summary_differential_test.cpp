// The statistics through the summary tables against the plain statements on
// the same file, field for field, for every operation and many windows:
// odd instants, windows inside one bucket and across bucket edges, bounds
// exactly on stored dates, bounds with a +03:00 offset, inverted and empty
// windows. Files are filled through the storage's write path (the rows join
// their tables' tails, folded by later steps), by the generator (summarised
// by catch-up), and changed behind the storage's back as a server without
// summaries would.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/stats/stats_test_support.h"
#include "db/summary/sources.h"
#include "dbgen/generator.h"
#include "dbgen/writer.h"
#include "server_process.h"

namespace db::stats_test {
namespace {

using common::kHour;
using common::kMinute;
using common::kSecond;

// Runs every one of the eighteen operations for the window with the
// summaries on and off and compares the results (errors included).
void ExpectSameAnswers(SqliteStorage* s, const Window& w, const std::vector<int64_t>& cashids,
                       const std::vector<std::string>& names,
                       const std::vector<std::string>& playlists,
                       const std::vector<std::string>& messages) {
  SCOPED_TRACE(w.label + " (" + common::FormatDb(w.from) + ", " + common::FormatDb(w.to) + ")");
  const Time& from = w.from;
  const Time& to = w.to;
  auto compare = [&]<class R>(std::type_identity<R>, auto call, const std::string& what) {
    R plain, fast;
    s->UseSummaries(false);
    const Error plain_err = call(&plain);
    s->UseSummaries(true);
    const Error fast_err = call(&fast);
    EXPECT_EQ(plain_err.Message(), fast_err.Message()) << what;
    if (!plain_err && !fast_err) ExpectSame(plain, fast, what);
  };
  using std::type_identity;
  compare(
      type_identity<db::Stats>{}, [&](auto* r) { return s->Stats(from, to, r); }, "Stats");
  compare(
      type_identity<db::AdStats>{}, [&](auto* r) { return s->AdStats(from, to, r); }, "AdStats");
  compare(
      type_identity<db::DocumentStats>{}, [&](auto* r) { return s->DocumentStats(from, to, r); },
      "DocumentStats");
  compare(
      type_identity<db::PositionStats>{}, [&](auto* r) { return s->PositionStats(from, to, r); },
      "PositionStats");
  compare(
      type_identity<db::SessionStats>{}, [&](auto* r) { return s->SessionStats(from, to, r); },
      "SessionStats");
  compare(
      type_identity<db::InterventionStats>{},
      [&](auto* r) { return s->InterventionStats(from, to, r); }, "InterventionStats");
  compare(
      type_identity<db::MessageStats>{}, [&](auto* r) { return s->MessageStats(from, to, r); },
      "MessageStats");
  for (int64_t id : cashids) {
    const std::string c = " cash " + std::to_string(id);
    compare(
        type_identity<db::Stats>{}, [&](auto* r) { return s->CashStats(id, from, to, r); },
        "CashStats" + c);
    compare(
        type_identity<db::AdStats>{}, [&](auto* r) { return s->CashAdStats(id, from, to, r); },
        "CashAdStats" + c);
    compare(
        type_identity<BaseDocumentStats>{},
        [&](auto* r) { return s->CashDocumentStats(id, from, to, r); }, "CashDocumentStats" + c);
    compare(
        type_identity<BasePositionStats>{},
        [&](auto* r) { return s->CashPositionStats(id, from, to, r); }, "CashPositionStats" + c);
    compare(
        type_identity<db::CashSessionList>{},
        [&](auto* r) { return s->CashSessionList(id, from, to, r); }, "CashSessionList" + c);
    compare(
        type_identity<db::InterventionStats>{},
        [&](auto* r) { return s->CashInterventionStats(id, from, to, r); },
        "CashInterventionStats" + c);
    compare(
        type_identity<db::MessageStats>{},
        [&](auto* r) { return s->CashMessageStats(id, from, to, r); }, "CashMessageStats" + c);
  }
  for (const std::string& name : names) {
    compare(
        type_identity<AdStatsName>{}, [&](auto* r) { return s->AdStatsByName(name, from, to, r); },
        "AdStatsByName " + name);
  }
  for (const std::string& playlist : playlists) {
    compare(
        type_identity<AdStatsPlaylist>{},
        [&](auto* r) { return s->AdStatsByPlaylist(playlist, from, to, r); },
        "AdStatsByPlaylist " + playlist);
  }
  for (InterventionType type : {0, 1, 3, 6, 9}) {
    compare(
        type_identity<InterventionTypeStats>{},
        [&](auto* r) { return s->InterventionStatsByType(type, from, to, r); },
        "InterventionStatsByType " + std::to_string(type));
  }
  for (const std::string& text : messages) {
    compare(
        type_identity<MessageStatsText>{},
        [&](auto* r) { return s->MessageStatsByText(text, from, to, r); },
        "MessageStatsByText " + text);
  }
}

Time WithOffset(const Time& t, int32_t offset) { return Time{t.seconds, t.nanos, offset}; }

// Windows around the instants of a data set: between random anchors, inside
// one hour, across hour and day edges, exactly on stored dates, in +03:00,
// inverted, empty and all time.
std::vector<Window> Windows(const std::vector<Time>& stored, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<Window> out = {
      {Time::Zero(), Utc("9999-01-01T00:00:00Z"), "all time"},
      {Utc("2001-01-01T00:00:00Z"), Utc("2001-01-02T00:00:00Z"), "empty"},
  };
  auto pick = [&]() { return stored[rng() % stored.size()]; };
  auto jitter = [&](const Time& t) {
    return Plus(t, static_cast<Duration>(rng() % (6 * kHour)) - 3 * kHour + 7);
  };
  for (int i = 0; i < 6; ++i) {
    Time a = jitter(pick()), b = jitter(pick());
    if (b < a) std::swap(a, b);
    out.push_back({a, b, "random " + std::to_string(i)});
    out.push_back({b, a, "inverted " + std::to_string(i)});
    out.push_back(
        {WithOffset(a, 3 * 3600), WithOffset(b, 3 * 3600), "+03:00 " + std::to_string(i)});
  }
  for (int i = 0; i < 4; ++i) {
    const Time t = pick();
    out.push_back({t, Plus(pick(), kHour), "from on a stored date " + std::to_string(i)});
    out.push_back({Plus(t, -kHour - 13 * kMinute), t, "to on a stored date " + std::to_string(i)});
    // Inside one hour, and across one hour's end.
    const Time hour{t.seconds - t.seconds % 3600, 0, 0};
    out.push_back({Plus(hour, 5 * kMinute), Plus(hour, 50 * kMinute), "inside an hour"});
    out.push_back({Plus(hour, 50 * kMinute), Plus(hour, 70 * kMinute + 1), "across an hour"});
    const Time day{t.seconds - t.seconds % 86400, 0, 0};
    out.push_back({Plus(day, -kSecond), Plus(day, 24 * kHour + kSecond), "a day and a bit"});
    out.push_back({day, Plus(day, 48 * kHour), "two whole days"});
    out.push_back({WithOffset(day, 3 * 3600), WithOffset(Plus(day, 27 * kHour), 3 * 3600),
                   "+03:00 on day edges"});
  }
  return out;
}

std::vector<Time> StoredDates(testing::RawDb& raw) {
  std::vector<Time> out;
  for (const std::string& t :
       raw.Texts("SELECT date FROM ad UNION ALL SELECT date FROM position UNION ALL "
                 "SELECT begin FROM session UNION ALL SELECT end FROM session")) {
    out.push_back(common::ParseDb(t));
  }
  return out;
}

void CatchUp(SqliteStorage* s) {
  bool done = false;
  for (int i = 0; i < 1000 && !done; ++i) ASSERT_FALSE(s->SummarizeStep(&done));
  ASSERT_TRUE(done);
}

TEST(SummaryDifferentialTest, WrittenThroughTheStorage) {
  for (uint64_t seed : {1, 2, 3}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    testing::TempStorage db;
    const RandomData r = MakeRandomData(seed);
    // Stored through the write path (the data set's NULL messages are set
    // afterwards by an UPDATE, before any row is folded): answered first
    // from the tails alone, then with half of it folded, then all.
    StoreDataset(r.data, &db);
    SqliteStorage* s = db.storage();
    std::vector<int64_t> cashids = {1, 2, 3, 4, kUnregistered, 99};
    const std::vector<Window> windows = Windows(StoredDates(db.raw()), seed);
    for (const int64_t chunk : {int64_t{0}, int64_t{40}, summary::Fold::kChunk}) {
      SCOPED_TRACE("folded in chunks of " + std::to_string(chunk));
      if (chunk > 0) {
        s->SetSummaryChunk(chunk);
        bool done = false;
        for (int i = 0; i < summary::kSources; ++i) ASSERT_FALSE(s->SummarizeStep(&done));
      }
      for (const Window& w : windows) {
        ExpectSameAnswers(s, w, cashids, r.ad_names, r.playlists, r.messages);
      }
      for (const Window& w : r.windows) {
        ExpectSameAnswers(s, w, cashids, r.ad_names, r.playlists, r.messages);
      }
    }
    bool done = false;
    ASSERT_FALSE(s->SummarizeStep(&done));
    EXPECT_TRUE(done);
  }
}

// A generated file, summarised by catch-up; then rows inserted and deleted
// with plain SQL (as a server without summaries would) and a terminal
// removed: every answer stays that of the plain statements.
TEST(SummaryDifferentialTest, CaughtUpChangedBehindItsBackAndAfterARemoval) {
  const dbgen::Options o = SmallFleet(11);
  testsupport::TempDir dir;
  const std::string path = dir.File("store.db");
  ASSERT_FALSE(dbgen::WriteDatabase(path, o, nullptr));
  std::vector<int64_t> cashids = {1, 2, 6};
  const std::vector<std::string> names = {"Карта покупателя", "Оплата по QR-коду", "нет такой"};
  const std::vector<std::string> playlists = {"Акции", ""};
  const std::vector<std::string> messages = {"Неверный вес товара", ""};
  auto check_all = [&](SqliteStorage* s, uint64_t seed) {
    testing::RawDb raw(path);
    for (const Window& w : Windows(StoredDates(raw), seed)) {
      ExpectSameAnswers(s, w, cashids, names, playlists, messages);
    }
  };
  {
    std::unique_ptr<SqliteStorage> s;
    ASSERT_FALSE(SqliteStorage::Open(path, &s));
    // Not caught up yet: the plain statements answer.
    check_all(s.get(), 1);
    CatchUp(s.get());
    check_all(s.get(), 2);
  }
  {
    testing::RawDb raw(path);
    raw.Exec("DELETE FROM position WHERE id % 7 = 0");
    raw.Exec("DELETE FROM ad WHERE cashid = 2 AND id % 3 = 0");
    raw.Exec(
        "INSERT INTO intervention (cashid, date, type, duration_access_test, "
        "duration_attendant_mode, check_status, message) VALUES (1, '2025-02-27 10:00:00+00:00', "
        "1, 5, 0, 0, 'Неверный вес товара'), (3, '2025-02-28 11:30:00.5+00:00', 2, 0, 7, 0, NULL)");
    raw.Exec(
        "INSERT INTO session (cashid, begin, end) VALUES (1, '2025-02-26 23:00:00+00:00', "
        "'2025-02-28 01:00:00+00:00'), (2, '2025-02-28 12:00:00+00:00', "
        "'2025-02-28 11:00:00+00:00')");
  }
  {
    std::unique_ptr<SqliteStorage> s;
    ASSERT_FALSE(SqliteStorage::Open(path, &s));
    check_all(s.get(), 3);
    CatchUp(s.get());
    check_all(s.get(), 4);
    ASSERT_FALSE(s->CashRemove(2));
    cashids = {1, 3};
    check_all(s.get(), 5);
    CatchUp(s.get());
    check_all(s.get(), 6);
  }
}

// Per-terminal lists over more terminals than their fold looks up one by
// one (the catalogue is read whole), and over raw values that fold does not
// take (terminal ids that are texts, written behind the storage's back and
// read raw in the tail: the SQL fold answers).
TEST(SummaryDifferentialTest, PerTerminalListsOfAWholeFleetAndOfForeignValues) {
  dbgen::Options o = SmallFleet(14);
  o.terminals = 300;
  o.stores = 30;
  testsupport::TempDir dir;
  const std::string path = dir.File("store.db");
  ASSERT_FALSE(dbgen::WriteDatabase(path, o, nullptr));
  const std::vector<int64_t> cashids = {1, 299};
  const std::vector<std::string> names = {"Карта покупателя"};
  const std::vector<std::string> playlists = {"Акции"};
  const std::vector<std::string> messages = {"Неверный вес товара"};
  std::unique_ptr<SqliteStorage> s;
  ASSERT_FALSE(SqliteStorage::Open(path, &s));
  CatchUp(s.get());
  auto check_all = [&](uint64_t seed) {
    testing::RawDb raw(path);
    for (const Window& w : Windows(StoredDates(raw), seed)) {
      ExpectSameAnswers(s.get(), w, cashids, names, playlists, messages);
    }
  };
  check_all(1);
  {
    testing::RawDb raw(path);
    std::string columns;
    for (const std::string& c : raw.Texts("SELECT name FROM pragma_table_info('position') WHERE "
                                          "name NOT IN ('id', 'cashid')")) {
      columns += ", " + c;
    }
    raw.Exec("INSERT INTO position (cashid" + columns + ") SELECT 'касса ' || cashid" + columns +
             " FROM position WHERE id % 11 = 0");
  }
  check_all(2);
}

// A table's bookkeeping, and what the check at the opening compares it
// with: the rows up to the watermark and the sum of their terminal ids.
struct Booked {
  int64_t folded_id = 0, rows = 0, cashids = 0;
  int64_t counted_rows = 0, counted_cashids = 0;
};

Booked BookOf(testing::RawSql& raw, const summary::SourceDef& d) {
  auto state = [&](std::string_view column) {
    return raw.Int("SELECT " + std::string(column) + " FROM " + summary::StateTable() +
                   " WHERE source = '" + std::string(d.table) + "'");
  };
  Booked b{state("folded_id"), state("folded_rows"), state("folded_cashids")};
  const std::string upto =
      " FROM " + std::string(d.table) + " WHERE id <= " + std::to_string(b.folded_id);
  b.counted_rows = raw.Int("SELECT COUNT(*)" + upto);
  b.counted_cashids = raw.Int("SELECT COALESCE(SUM(cashid), 0)" + upto);
  return b;
}

// A terminal removed from a summarised file takes only its share out of
// the summaries: no table starts over (the watermark stays, or comes down
// to the largest id left below it; the opening's check trusts the
// bookkeeping), every answer stays that of the plain statements, none of
// its summary rows is left, and records stored later fold on top exactly.
TEST(SummaryDifferentialTest, RemovalTakesOutTheTerminalsShareOnly) {
  for (const RemovalCase& c : RemovalCases()) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string path = dir.File("store.db");
    std::unique_ptr<SqliteStorage> s;
    ASSERT_FALSE(SqliteStorage::Open(path, &s));
    testing::RawDb raw(path);
    StoreDataset(c.r.data, s.get(), &raw);
    CatchUp(s.get());
    std::vector<Booked> before;
    for (const summary::SourceDef& d : summary::Sources()) before.push_back(BookOf(raw, d));
    const std::vector<int64_t> cashids = {1, 2, 3, 4, kUnregistered};
    std::vector<Window> windows = Windows(StoredDates(raw), 31);
    windows.insert(windows.end(), c.r.windows.begin(), c.r.windows.end());
    auto check_all = [&](const std::string& when) {
      SCOPED_TRACE(when);
      for (const Window& w : windows) {
        ExpectSameAnswers(s.get(), w, cashids, c.r.ad_names, c.r.playlists, c.r.messages);
      }
    };

    const Error err = s->CashRemove(c.removed);
    ASSERT_FALSE(err) << err.Message();
    // Reopened: the check at the opening keeps the tables.
    s.reset();
    ASSERT_FALSE(SqliteStorage::Open(path, &s));
    for (const summary::SourceDef& d : summary::Sources()) {
      SCOPED_TRACE(d.table);
      const Booked was = before[static_cast<size_t>(d.source)];
      const Booked now = BookOf(raw, d);
      EXPECT_EQ(now.folded_id, raw.Int("SELECT COALESCE(MAX(id), 0) FROM " + std::string(d.table) +
                                       " WHERE id <= " + std::to_string(was.folded_id)));
      EXPECT_GT(now.folded_id, 0);
      EXPECT_LT(now.rows, was.rows) << "the terminal had folded records";
      EXPECT_EQ(now.rows, now.counted_rows);
      EXPECT_EQ(now.cashids, now.counted_cashids);
      EXPECT_GT(raw.Int("SELECT COUNT(*) FROM " + d.SummaryTable()), 0);
      EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM " + d.SummaryTable() +
                        " WHERE cashid = " + std::to_string(c.removed)),
                0);
    }
    bool done = false;
    ASSERT_FALSE(s->SummarizeStep(&done));
    EXPECT_TRUE(done) << "nothing left to fold";
    check_all("after the removal");

    StoreDataset(c.later, s.get(), &raw);
    CatchUp(s.get());
    for (const summary::SourceDef& d : summary::Sources()) {
      const Booked now = BookOf(raw, d);
      EXPECT_EQ(now.folded_id, raw.Int("SELECT MAX(id) FROM " + std::string(d.table)));
      EXPECT_EQ(now.rows, now.counted_rows) << d.table;
      EXPECT_EQ(now.cashids, now.counted_cashids) << d.table;
    }
    check_all("after later records were folded");
  }
}

// A file summarised by the previous layout (tables without a version in
// their names, per-terminal rows by month and day only, here left holding
// rows of no use to this layout): on open its tables are dropped and the
// file is summarised again in the background, answering exactly through the
// plain statements meanwhile and through the new tables after.
TEST(SummaryDifferentialTest, PreviousLayoutRebuiltOnOpen) {
  const dbgen::Options o = SmallFleet(13);
  testsupport::TempDir dir;
  const std::string path = dir.File("store.db");
  ASSERT_FALSE(dbgen::WriteDatabase(path, o, nullptr));
  {
    std::unique_ptr<SqliteStorage> s;
    ASSERT_FALSE(SqliteStorage::Open(path, &s));
    CatchUp(s.get());
  }
  {
    testing::RawDb raw(path);
    for (const summary::SourceDef& d : summary::Sources()) {
      const std::string old = "summary_" + std::string(d.table);
      raw.Exec("ALTER TABLE " + d.SummaryTable() + " RENAME TO " + old);
      // Rows the old layout would never have: answered from, they would
      // double every figure.
      std::string parts = "n * 2";
      for (const std::string& p : d.layout->Names()) parts += ", " + p;
      raw.Exec("INSERT INTO " + old + " SELECT grain, cashid, level, bucket || 'x', k1, k2, " +
               parts + " FROM " + old);
    }
    raw.Exec("ALTER TABLE " + summary::StateTable() + " RENAME TO summary_state");
  }
  const std::vector<int64_t> cashids = {1, 4, 6};
  const std::vector<std::string> names = {"Карта покупателя"};
  const std::vector<std::string> playlists = {"Акции", ""};
  const std::vector<std::string> messages = {"Неверный вес товара"};
  std::unique_ptr<SqliteStorage> s;
  ASSERT_FALSE(SqliteStorage::Open(path, &s));
  testing::RawDb raw(path);
  EXPECT_EQ(raw.Texts("SELECT name FROM sqlite_master WHERE name IN ('summary_ad', "
                      "'summary_session', 'summary_state')"),
            std::vector<std::string>{});
  std::vector<Window> windows;
  const std::vector<Window> all = Windows(StoredDates(raw), 8);
  for (size_t i = 0; i < all.size(); i += 3) windows.push_back(all[i]);
  for (const Window& w : windows)
    ExpectSameAnswers(s.get(), w, cashids, names, playlists, messages);
  bool done = false;
  ASSERT_FALSE(s->SummarizeStep(&done));
  EXPECT_FALSE(done) << "the new tables start empty";
  CatchUp(s.get());
  for (const Window& w : windows)
    ExpectSameAnswers(s.get(), w, cashids, names, playlists, messages);
}

// A generated file as a server that knew nothing of summaries leaves it
// (no summary tables, no bookkeeping), caught up a few hundred rows at a
// time while records keep arriving through the storage: after every step,
// tables done, half done and not begun alike, with the new records in
// their tails, each operation answers exactly as the plain statements do.
TEST(SummaryDifferentialTest, ExactAfterEveryCatchUpStep) {
  const dbgen::Options o = SmallFleet(12);
  testsupport::TempDir dir;
  const std::string path = dir.File("store.db");
  ASSERT_FALSE(dbgen::WriteDatabase(path, o, nullptr));
  testing::RawDb raw(path);
  for (const std::string& table :
       raw.Texts("SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'summary!_%' "
                 "ESCAPE '!'")) {
    raw.Exec("DROP TABLE " + table);
  }
  std::vector<Window> windows;
  const std::vector<Window> all = Windows(StoredDates(raw), 7);
  for (size_t i = 0; i < all.size(); i += 5) windows.push_back(all[i]);
  const std::vector<int64_t> cashids = {1, 3, 6};
  const std::vector<std::string> names = {"Карта покупателя", "нет такой"};
  const std::vector<std::string> playlists = {"Акции"};
  const std::vector<std::string> messages = {"Неверный вес товара", ""};

  std::unique_ptr<SqliteStorage> s;
  ASSERT_FALSE(SqliteStorage::Open(path, &s));
  constexpr int64_t kChunk = 300;
  s->SetSummaryChunk(kChunk);
  const int64_t rows = std::stoll(raw.Texts(
      "SELECT (SELECT COUNT(*) FROM ad) + (SELECT COUNT(*) FROM document) + (SELECT COUNT(*) "
      "FROM intervention) + (SELECT COUNT(*) FROM position) + (SELECT COUNT(*) FROM session)")[0]);
  int steps = 0;
  for (bool done = false; !done;) {
    ASSERT_FALSE(s->SummarizeStep(&done));
    ++steps;
    ASSERT_LE(steps, rows / kChunk + 2 * summary::kSources + 40);
    SCOPED_TRACE("after step " + std::to_string(steps));
    // A late group from terminal 2 while the backlog lasts: it joins the
    // tails, behind the backlog in tables still catching up.
    if (steps < rows / kChunk) {
      const Time at = Plus(o.end, steps * kMinute);
      std::vector<Record> group = {
          Ad{0, 2, at, 5 * kSecond, "Карта покупателя", "/ads/card.mp4", 1, 5 * kSecond, 0,
             "Акции"},
          Intervention{0, 2, at, 1, 3 * kSecond, 0, 0, "Неверный вес товара"},
          Session{0, 2, Plus(at, -30 * kSecond), Plus(at, 20 * kSecond)},
      };
      std::vector<Error> errs;
      s->RecordsAdd(group, &errs);
      for (const Error& err : errs) ASSERT_FALSE(err) << err.Message();
    }
    for (const Window& w : windows) {
      ExpectSameAnswers(s.get(), w, cashids, names, playlists, messages);
    }
  }
  // Several steps for most tables.
  EXPECT_GE(steps, rows / kChunk);
}

}  // namespace
}  // namespace db::stats_test
