// Retention through the real server: with RETENTION_DAYS the records older
// than the kept range leave store.db once folded, /api/stats still answers
// an old period from the summaries over whole days and says so in
// "bounds", and a period inside the kept range is answered as without
// retention, without the member.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>

#include "api_client.h"
#include "seeded_server.h"

namespace apitest {
namespace {

using testsupport::ServerOptions;
using testsupport::ServerProcess;
using testsupport::TempDir;

// Three ads 40 days ago (two of them in one hour), two 5 days ago.
constexpr const char* kSeed = R"sql(
INSERT INTO store(storeid, name) VALUES (1, 'Магазин 1');
INSERT INTO cash(cashid, name, storeid, address) VALUES (1, 'Касса 1', 1, '10.0.0.1');
INSERT INTO ad(cashid, date, duration, name, path, number, target_duration, screen_index,
               playlist_name) VALUES
  (1, strftime('%Y-%m-%d 10:15:00+00:00', 'now', '-40 days'), 1000000000, 'A', '/a', 1, 0, 0, ''),
  (1, strftime('%Y-%m-%d 10:45:00+00:00', 'now', '-40 days'), 1000000000, 'A', '/a', 1, 0, 0, ''),
  (1, strftime('%Y-%m-%d 23:00:00+00:00', 'now', '-40 days'), 1000000000, 'A', '/a', 1, 0, 0, ''),
  (1, strftime('%Y-%m-%d 12:00:00+00:00', 'now', '-5 days'), 1000000000, 'A', '/a', 1, 0, 0, ''),
  (1, strftime('%Y-%m-%d 13:00:00+00:00', 'now', '-5 days'), 1000000000, 'A', '/a', 1, 0, 0, '');
)sql";

// The first integer of a query on the server's file, with a connection of
// its own.
int64_t Integer(const TempDir& dir, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  int64_t out = -1;
  if (sqlite3_open(dir.File("store.db").c_str(), &db) == SQLITE_OK &&
      sqlite3_busy_timeout(db, 5000) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    out = sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// The RFC 3339 text of the UTC day start `days` days from today, with a
// time of day appended.
std::string DayText(int days, const std::string& clock = "00:00:00") {
  const auto now = std::chrono::system_clock::now();
  const auto day = std::chrono::floor<std::chrono::days>(now) + std::chrono::days(days);
  const std::chrono::year_month_day ymd{std::chrono::sys_days(day.time_since_epoch())};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%sZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                clock.c_str());
  return text;
}

std::string Window(const std::string& from, const std::string& to) {
  return R"({"from":")" + from + R"(","to":")" + to + R"("})";
}

TEST(RetentionRoutes, OldPeriodsFromWholeDaysOnceTheirRecordsAreGone) {
  TempDir dir;
  ServerOptions options;
  options.workdir = dir.path();
  {
    ServerProcess first(options);
    ASSERT_TRUE(first.WaitHttpReady()) << first.Log();
    first.Signal(SIGTERM);
    ASSERT_EQ(first.Wait(), 0) << first.Log();
  }
  ExecSql(dir, kSeed);
  options.env["RETENTION_DAYS"] = "30";
  ServerProcess server(options);
  ASSERT_TRUE(server.WaitHttpReady()) << server.Log();
  // Folded, then retired in the background.
  const std::string old = "SELECT COUNT(*) FROM ad WHERE date < strftime('%Y-%m-%d', 'now', '-30 days')";
  for (int i = 0; i < 200 && Integer(dir, old) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(Integer(dir, old), 0) << server.Log();
  EXPECT_EQ(Integer(dir, "SELECT COUNT(*) FROM ad"), 2);

  // Inside one hour of the old day: read over the whole day.
  const Answer a = Post(server, "/api/stats", Window(DayText(-40, "10:30:00"), DayText(-40, "11:00:00")));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json["ad"]["count"], 3) << a.body;
  const Json want_bounds = {{"from", DayText(-40)}, {"to", DayText(-39)}, {"whole_buckets", true}};
  EXPECT_EQ(a.json["bounds"], want_bounds) << a.body;
  EXPECT_EQ(Keys(a.json).back(), "bounds");

  // Across the start of the kept range: rounded at the start only.
  const std::string to = DayText(-5, "12:30:00");
  const Answer across = Post(server, "/api/stats", Window(DayText(-45, "08:00:00"), to));
  ASSERT_EQ(across.status, 200) << across.body;
  EXPECT_EQ(across.json["ad"]["count"], 4) << across.body;
  EXPECT_EQ(across.json["bounds"]["from"], DayText(-45));
  EXPECT_EQ(across.json["bounds"]["to"], to);

  // Inside the kept range: exact, and no member.
  const Answer inside = Post(server, "/api/stats", Window(DayText(-5, "12:30:00"), DayText(-4)));
  ASSERT_EQ(inside.status, 200) << inside.body;
  EXPECT_EQ(inside.json["ad"]["count"], 1) << inside.body;
  EXPECT_FALSE(inside.json.contains("bounds")) << inside.body;
}

}  // namespace
}  // namespace apitest
