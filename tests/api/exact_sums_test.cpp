// Sums beyond 64 bits through the real server: two ads of one terminal
// lasting 9,223,372,036 s and 10 s, and a negative pair stored by an older
// server, answered exactly by every route that shows them, from the plain
// statements (while the summaries catch up with rows written behind the
// server's back) and from the summaries.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "api_client.h"
#include "seeded_server.h"

namespace apitest {
namespace {

using testsupport::TempDir;

constexpr const char* kSeed = R"sql(
INSERT INTO store(storeid, name) VALUES (1, 'Магазин 1');
INSERT INTO cash(cashid, name, storeid, address) VALUES
  (1, 'Касса 1', 1, '10.0.0.1'), (2, 'Касса 2', 1, '10.0.0.2');
INSERT INTO ad(cashid, date, duration, name, path, number, target_duration, screen_index,
               playlist_name) VALUES
  (1, '2024-05-01 10:00:00+00:00', 9223372036000000000, 'Long', '/l.mp4', 1, 0, 0, 'P'),
  (1, '2024-05-01 11:00:00+00:00', 10000000000, 'Long', '/l.mp4', 1, 0, 0, 'P');
)sql";

// Negative durations: kept by servers that did not raise them to zero.
constexpr const char* kNegative = R"sql(
INSERT INTO ad(cashid, date, duration, name, path, number, target_duration, screen_index,
               playlist_name) VALUES
  (2, '2024-05-02 10:00:00+00:00', -9223372036854775807, 'Back', '/b.mp4', 1, 0, 0, 'P'),
  (2, '2024-05-02 11:00:00+00:00', -10, 'Back', '/b.mp4', 1, 0, 0, 'P');
)sql";

constexpr const char* kMay1 = R"({"from":"2024-05-01T00:00:00Z","to":"2024-05-02T00:00:00Z"})";
constexpr const char* kMay2 = R"({"from":"2024-05-02T00:00:00Z","to":"2024-05-03T00:00:00Z"})";

constexpr const char* kLongBlock =
    R"("ad":{"duration_sum":9223372046000000000,"duration_avg":4611686023000000000,)"
    R"("duration_min":10000000000,"duration_max":9223372036000000000,"count":2})";
constexpr const char* kBackBlock =
    R"("ad":{"duration_sum":-9223372036854775817,"duration_avg":-4611686018427387908,)"
    R"("duration_min":-9223372036854775807,"duration_max":-10,"count":2})";

// Every route that shows the ads of the period holds the block, once per
// place it appears in.
void ExpectEverywhere(const testsupport::ServerProcess& server, const char* body,
                      const std::string& block, const std::string& name, int64_t cashid) {
  const std::string cash = "/api/cash/" + std::to_string(cashid);
  const std::pair<std::string, size_t> routes[] = {
      {"/api/stats", 1},          // the totals
      {"/api/ad", 3},             // the totals, the name, the playlist
      {"/api/ad/" + name, 3},     // the totals, the terminal, the playlist
      {"/api/ad/playlist/P", 3},  // the totals, the terminal, the name
      {cash + "/stats", 1},
      {cash + "/ad", 3},
  };
  for (const auto& [target, times] : routes) {
    const Answer a = Post(server, target, body);
    ASSERT_EQ(a.status, 200) << target << ": " << a.body;
    EXPECT_EQ(Count(a.body, block), times) << target << ": " << a.body;
    // A reader of doubles gets the magnitude.
    const double sum = a.json["ad"]["duration_sum"].get<double>();
    EXPECT_NEAR(sum, std::stod(block.substr(block.find(':', 6) + 1)), 1e4) << target;
  }
}

// Waits until the summaries of ads have been made ready `times` times.
bool WaitReady(const testsupport::ServerProcess& server, size_t times) {
  for (int i = 0; i < 300; ++i) {
    if (Count(server.Log(), "Сводные таблицы ad готовы") >= times) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(ExactSums, BeyondSixtyFourBitsThroughEveryRoute) {
  TempDir dir;
  std::unique_ptr<testsupport::ServerProcess> server = StartSeeded(dir, kSeed);
  ASSERT_NE(server, nullptr);
  // At once (the summaries may still be catching up), then from them.
  ExpectEverywhere(*server, kMay1, kLongBlock, "Long", 1);
  ASSERT_TRUE(WaitReady(*server, 1)) << server->Log();
  ExpectEverywhere(*server, kMay1, kLongBlock, "Long", 1);

  // Rows written behind the server's back: the plain statements answer
  // until the summaries have caught up again.
  ExecSql(dir, kNegative);
  ExpectEverywhere(*server, kMay2, kBackBlock, "Back", 2);
  ASSERT_TRUE(WaitReady(*server, 2)) << server->Log();
  ExpectEverywhere(*server, kMay2, kBackBlock, "Back", 2);
  ExpectEverywhere(*server, kMay1, kLongBlock, "Long", 1);
  EXPECT_EQ(Count(server->Log(), "integer overflow"), 0u);
}

}  // namespace
}  // namespace apitest
