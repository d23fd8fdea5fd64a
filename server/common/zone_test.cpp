/*
 * Checks zone offsets, transition lookups and the refusal of bad input. The zones come from the
 * machine's own files under /usr/share/zoneinfo, so the results depend on that directory being
 * present and on what its files list. Two tests go through Load or Fixed; the last also hands raw
 * bytes to Parse.
 */
#include "common/zone.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace common {
namespace {

constexpr int64_t kBerlinSpring = 1711846800;  // 2024-03-31T01:00:00Z
constexpr int64_t kBerlinAutumn = 1729990800;  // 2024-10-27T01:00:00Z
constexpr int64_t kMoscow2014 = 1414274400;    // 2014-10-25T22:00:00Z, +04 to +03
constexpr int64_t kMoscow2011 = 1301180400;    // 2011-03-26T23:00:00Z, +03 to +04
constexpr int64_t kJune2024 = 1717200000;      // 2024-06-01T00:00:00Z

TEST(ZoneTest, OffsetsAcrossTransitions) {
  struct Case {
    const char* zone;
    int64_t at;
    int32_t offset;
  };
  // Transitions are probed one second before and exactly at the instant, since the new offset
  // holds from the instant itself. The last row, -5000000000, does not fit in 32 bits.
  const Case cases[] = {
      {"Europe/Berlin", kBerlinSpring - 1, 3600},
      {"Europe/Berlin", kBerlinSpring, 7200},
      {"Europe/Berlin", kBerlinAutumn - 1, 7200},
      {"Europe/Berlin", kBerlinAutumn, 3600},
      {"Europe/Moscow", kMoscow2011 - 1, 3 * 3600},
      {"Europe/Moscow", kMoscow2011, 4 * 3600},
      {"Europe/Moscow", kMoscow2014 - 1, 4 * 3600},
      {"Europe/Moscow", kMoscow2014, 3 * 3600},
      {"Europe/Moscow", kJune2024, 3 * 3600},
      {"Asia/Vladivostok", kJune2024, 10 * 3600},
      {"Asia/Kolkata", kJune2024, 19800},
      {"Asia/Kathmandu", kJune2024, 20700},
      {"UTC", kJune2024, 0},
      // Before the first transition: the zone's first standard offset.
      {"Europe/Berlin", -5000000000, 3208},
  };
  for (const Case& c : cases) {
    std::optional<Zone> z = Zone::Load(c.zone);
    ASSERT_TRUE(z) << c.zone;
    EXPECT_EQ(z->OffsetAt(c.at), c.offset) << c.zone << " at " << c.at;
  }
}

TEST(ZoneTest, NextTransition) {
  std::optional<Zone> berlin = Zone::Load("Europe/Berlin");
  ASSERT_TRUE(berlin);
  EXPECT_EQ(berlin->NextTransition(kBerlinSpring - 86400), kBerlinSpring);
  // The search is strict: asked at the spring instant, it skips that one and gives autumn.
  EXPECT_EQ(berlin->NextTransition(kBerlinSpring), kBerlinAutumn);
  std::optional<Zone> moscow = Zone::Load("Europe/Moscow");
  ASSERT_TRUE(moscow);
  EXPECT_EQ(moscow->NextTransition(kJune2024), std::nullopt);
  EXPECT_EQ(Zone::Fixed(19800).NextTransition(0), std::nullopt);
  EXPECT_EQ(Zone::Fixed(19800).OffsetAt(kJune2024), 19800);
}

TEST(ZoneTest, UnknownNamesAndBadFiles) {
  // "Mars/Olympus" and "Europe" pass the name check and fail later, the second being a directory;
  // the others fail the check itself.
  for (const char* name : {"", "Mars/Olympus", "Europe/", "/etc/passwd", "../zoneinfo/UTC",
                           "Europe/../Europe/Berlin", "Europe//Berlin", "Europe"}) {
    EXPECT_FALSE(Zone::Load(name)) << name;
  }
  EXPECT_FALSE(Zone::Parse(""));
  EXPECT_FALSE(Zone::Parse("TZif2 not a zone at all, but long enough to hold a header"));
  // A real file cut short.
  std::ifstream in("/usr/share/zoneinfo/Europe/Berlin", std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Also stops the test when the file could not be opened and data is empty.
  ASSERT_GT(data.size(), 200u);
  EXPECT_TRUE(Zone::Parse(data));
  EXPECT_FALSE(Zone::Parse(std::string_view(data).substr(0, 200)));
}

}  // namespace
}  // namespace common
