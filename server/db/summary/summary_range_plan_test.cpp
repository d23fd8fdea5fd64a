// Range planning: the buckets a window holds wholly and the raw edges it
// leaves, compared as SQLite compares text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/summary/range_plan.h"

namespace db::summary {
namespace {

// Succ gives the upper bound of a prefix range: the least text above every text that starts with
// its argument, which need not be a date.
TEST(SuccTest, RaisesTheLastByteAfterDroppingFFs) {
  EXPECT_EQ(Succ("2024-05"), "2024-06");
  EXPECT_EQ(Succ("2024-05-01 09"), "2024-05-01 0:");
  // 0xff has no byte above it, so both are dropped and 'b' becomes 'c'. A text with no other byte
  // leaves nothing to raise and has no upper bound: nullopt.
  EXPECT_EQ(Succ(std::string("ab\xff\xff", 4)), "ac");
  EXPECT_EQ(Succ(""), std::nullopt);
  EXPECT_EQ(Succ(std::string("\xff", 1)), std::nullopt);
}

// One window and its expected plan: r1 is where the raw head ends, r2 where the raw tail begins,
// and ranges lists head then tail for each level.
struct Case {
  std::string name, from, to;
  std::string r1, r2;
  // head/tail ranges of levels 7, 10, 13 as "lo|hi" ("" when empty).
  std::vector<std::string> ranges;
};

std::string Show(const TextRange& r) { return r.empty() ? "" : r.lo + "|" + r.hi; }

TEST(PlanRangeTest, TableOfWindows) {
  // In the first case raw rows run up to hour 11, hours 11 to 23 finish May 1, days finish May,
  // and June is one whole month. The tail then refines again: day July 1, hours 00 to 02 of July
  // 2, raw rows from 03 on.
  const std::vector<Case> cases = {
      {"months, days, hours and raw edges",
       "2024-05-01 10:30:00+00:00",
       "2024-07-02 03:00:00+00:00",
       "2024-05-01 11",
       "2024-07-02 03",
       {"2024-06|2024-07", "", "2024-05-02|2024-06", "2024-07|2024-07-02",
        "2024-05-01 11|2024-05-02", "2024-07-02|2024-07-02 03"}},
      {"inside one hour: raw only",
       "2024-05-01 10:05:00+00:00",
       "2024-05-01 10:50:00+00:00",
       "2024-05-01 10:50:00+00:00",
       "2024-05-01 10:50:00+00:00",
       {"", "", "", "", "", ""}},
      // The successor of "2024-05-01 09" is "2024-05-01 0:", which sorts
      // just before "2024-05-01 10": no stored text lies between them.
      {"one whole hour between two raw edges",
       "2024-05-01 09:59:59.5+00:00",
       "2024-05-01 11:00:00.000001+00:00",
       "2024-05-01 0:",
       "2024-05-01 11",
       {"", "", "", "", "2024-05-01 0:|2024-05-01 11", ""}},
      {"from exactly on an hour: that hour is not whole",
       "2024-05-01 10:00:00+00:00",
       "2024-05-01 12:00:00+00:00",
       "2024-05-01 11",
       "2024-05-01 12",
       {"", "", "", "", "2024-05-01 11|2024-05-01 12", ""}},
      {"+03:00 bounds are cut by their clock reading",
       "2024-05-01 00:00:00+03:00",
       "2024-05-03 00:00:00+03:00",
       "2024-05-01 01",
       "2024-05-03 00",
       {"", "", "2024-05-02|2024-05-03", "", "2024-05-01 01|2024-05-02",
        "2024-05-03|2024-05-03 00"}},
      {"inverted window: nothing",
       "2024-06-01 00:00:00+00:00",
       "2024-05-01 00:00:00+00:00",
       "2024-05-01 00:00:00+00:00",
       "2024-05-01 00:00:00+00:00",
       {"", "", "", "", "", ""}},
      // Five-digit years are planned as text like any other.
      {"the zero time to a year past 9999",
       "0001-01-01 00:00:00+00:00",
       "10000-01-01 00:00:00+00:00",
       "0001-01-01 01",
       "10000-01-01 0",
       {"0001-02|10000-0", "", "0001-01-02|0001-02", "10000-0|10000-01-0",
        "0001-01-01 01|0001-01-02", "10000-01-0|10000-01-01 0"}},
      {"a five-digit year from sorts before 2024",
       "10000-01-01 00:00:00+00:00",
       "2024-05-01 00:00:00+00:00",
       "10000-01-01 1",
       "2024-05-01 00",
       {"10000-1|2024-05", "", "10000-01-1|10000-1", "2024-05|2024-05-01",
        "10000-01-01 1|10000-01-1", "2024-05-01|2024-05-01 00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A level is the length of a bucket key: 7 for "2024-05", 10 for a day, 13 for an hour. With a
    // five-digit year the same 13 bytes end at the tens digit of the hour, hence bounds such as
    // "10000-01-01 1".
    const RangePlan p = PlanRange(c.from, c.to, {7, 10, 13});
    EXPECT_EQ(p.raw_head_end, c.r1);
    EXPECT_EQ(p.raw_tail_begin, c.r2);
    ASSERT_EQ(p.levels.size(), 3u);
    std::vector<std::string> got;
    for (const LevelPlan& l : p.levels) {
      got.push_back(Show(l.head));
      got.push_back(Show(l.tail));
    }
    EXPECT_EQ(got, c.ranges);
  }
}

// Every text of a set of samples falls in exactly one piece of the plan
// when it lies in the window, and in none otherwise.
TEST(PlanRangeTest, PiecesPartitionTheWindow) {
  // 'T' sorts after a space, so the "T10:30" sample comes after every May 1 sample written with a
  // space.
  const std::vector<std::string> samples = {
      "2024-04-30 23:59:59.999999999+00:00",
      "2024-05-01 00:00:00+00:00",
      "2024-05-01 10:00:00+00:00",
      "2024-05-01 10:00:00.5+00:00",
      "2024-05-01 10:59:59+00:00",
      "2024-05-01 11:00:00+00:00",
      "2024-05-01",
      "2024-05",
      "2024-05-01T10:30:00Z",
      "2024-05-31 23:00:00+00:00",
      "2024-06-15 12:00:00+00:00",
      "2024-07-02 02:59:59+00:00",
      "2024-07-02 03:00:00+00:00",
      "2024-07-02 03:00:00.1+00:00",
      "9999-12-31 23:59:59+00:00",
      "10000-01-01 00:00:00+00:00",
  };
  // The fourth window is not inverted: '1' sorts before '2'. For the same reason the 9999 sample
  // lies outside the last one.
  const std::vector<std::pair<std::string, std::string>> windows = {
      {"2024-05-01 10:00:00+00:00", "2024-07-02 03:00:00+00:00"},
      {"2024-05-01 00:00:00+03:00", "2024-07-02 03:00:00.05+03:00"},
      {"2024-04-01", "2024-06"},
      {"10000-01-01 00:00:00+00:00", "2024-05-01 00:00:00+00:00"},
      {"0001-01-01 00:00:00+00:00", "10000-01-01 00:00:00+00:00"},
  };
  for (const auto& [from, to] : windows) {
    const RangePlan p = PlanRange(from, to, {7, 10, 13});
    for (const std::string& t : samples) {
      SCOPED_TRACE(from + " .. " + to + " : " + t);
      // The window excludes both of its ends, but the raw tail includes its own first text, where
      // the last bucket range stops. Each comparison adds 0 or 1.
      int pieces = (from < t && t < p.raw_head_end) + (p.raw_tail_begin <= t && t < to);
      for (const LevelPlan& l : p.levels) {
        // substr stops at the end of a short text, so "2024-05" is its own key at all three
        // levels.
        const std::string key = t.substr(0, static_cast<size_t>(l.level));
        for (const TextRange& r : {l.head, l.tail}) pieces += r.lo <= key && key < r.hi;
      }
      // A 2 would mean a row counted twice, a 0 inside the window a row lost.
      EXPECT_EQ(pieces, (from < t && t < to) ? 1 : 0);
    }
  }
}

}  // namespace
}  // namespace db::summary
