/*
 * Checks how the JSON text of opening hours is read, refused and written back, and which instants
 * those hours make in real time zones. Hours come from text through Parsed or are filled into
 * `week` by hand, expected instants are built in UTC with At, and the results of OpenIntervals and
 * Covered are compared with them. The dates are picked for their weekday and for the clock
 * changes, so moving one changes which entry of the week applies.
 */
#include "hours/hours.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace hours {
namespace {

// The instant in UTC, not in a store's zone: At("2027-01-04", 5) is 05:00Z, which is 08:00 in
// Moscow. The date must be a valid one, as the optional is dereferenced unchecked.
int64_t At(const char* date, int hour, int minute = 0) {
  return *ParseDate(date) * 86400 + hour * 3600 + minute * 60;
}

common::Zone Load(const char* name) { return *common::Zone::Load(name); }

// EXPECT rather than ASSERT, as ASSERT cannot be used in a function that returns a value; after a
// failure the test goes on with whatever Parse left in h.
OpeningHours Parsed(const char* text) {
  OpeningHours h;
  common::Error err = Parse(std::string(text), &h);
  EXPECT_FALSE(err) << err.Message();
  return h;
}

// The exceptions stand out of date order on purpose, 7 January before 31 December, so that the
// round trip shows them sorted. Both dates are Thursdays, whose usual hours are 08:00 to 22:00.
const char* const kWeekdays08to22 =
    R"({"week": [{"open":"08:00","close":"22:00"},{"open":"08:00","close":"22:00"},
                 {"open":"08:00","close":"22:00"},{"open":"08:00","close":"22:00"},
                 {"open":"08:00","close":"22:00"},{"open":"10:00","close":"18:00"}, null],
        "exceptions": [{"date":"2027-01-07","day":null},
                       {"date":"2026-12-31","day":{"open":"08:00","close":"16:00"}}]})";

TEST(HoursTest, TextFormRoundTripsInDateOrder) {
  const OpeningHours h = Parsed(kWeekdays08to22);
  // ASSERT, as the lines below index the exceptions.
  ASSERT_EQ(h.exceptions.size(), 2u);
  EXPECT_EQ(FormatDate(h.exceptions[0].date), "2026-12-31");
  EXPECT_EQ(Parsed(Format(h).c_str()), h);
  // rfind with position 0 matches only at the start, so this is a prefix test. It fixes the key
  // order (week first, open before close) and the absence of spaces.
  EXPECT_EQ(Format(h).rfind(R"({"week":[{"open":"08:00","close":"22:00"},)", 0), 0u) << Format(h);
  EXPECT_EQ(nlohmann::json::parse(Format(h))["week"][6], nullptr);
  EXPECT_EQ(nlohmann::json::parse(Format(h))["exceptions"][1]["date"], "2027-01-07");
}

TEST(HoursTest, RefusesWhatIsNotHours) {
  // Near misses of the text form. An hour needs two digits, an opening ends at 23:59, and a close
  // at midnight is "24:00", never "00:00". Equal times are refused rather than read as a whole
  // day, and 2027 has no 29 February.
  const char* const cases[] = {
      R"([])",
      R"({"week": []})",
      R"({"week": [null,null,null,null,null,null]})",
      R"({"week": ["08:00",null,null,null,null,null,null]})",
      R"({"week": [{"open":"8:00","close":"22:00"},null,null,null,null,null,null]})",
      R"({"week": [{"open":"24:00","close":"22:00"},null,null,null,null,null,null]})",
      R"({"week": [{"open":"08:00","close":"24:01"},null,null,null,null,null,null]})",
      R"({"week": [{"open":"08:00","close":"00:00"},null,null,null,null,null,null]})",
      R"({"week": [{"open":"08:60","close":"22:00"},null,null,null,null,null,null]})",
      R"({"week": [{"open":"08:00","close":"08:00"},null,null,null,null,null,null]})",
      R"({"week": [null,null,null,null,null,null,null], "exceptions": {}})",
      R"({"week": [null,null,null,null,null,null,null], "exceptions": [{"date":"2027-02-29"}]})",
      R"({"week": [null,null,null,null,null,null,null], "exceptions": [{"date":"27-01-01"}]})",
      R"({"week": [null,null,null,null,null,null,null],
          "exceptions": [{"date":"2027-01-01"},{"date":"2027-01-01","day":null}]})",
      "not json",
  };
  for (const char* text : cases) {
    OpeningHours h;
    common::Error err = Parse(std::string(text), &h);
    ASSERT_TRUE(err) << text;
    // The Russian prefix is expected for text that is not JSON as well.
    EXPECT_EQ(err.Message().rfind("Часы работы: ", 0), 0u) << err.Message();
  }
}

TEST(HoursTest, DaysAreTheZonesLocalDays) {
  const OpeningHours h = Parsed(kWeekdays08to22);
  const common::Zone moscow = Load("Europe/Moscow");
  // Monday 4 January 2027, 08:00–22:00 Moscow time is 05:00–19:00Z; the
  // Sunday before is closed, the Saturday runs 10:00–18:00.
  EXPECT_EQ(OpenIntervals(h, moscow, At("2027-01-02", 0), At("2027-01-05", 0)),
            (std::vector<Interval>{{At("2027-01-02", 7), At("2027-01-02", 15)},
                                   {At("2027-01-04", 5), At("2027-01-04", 19)}}));
  // The exceptions: a closed Thursday and a short day.
  EXPECT_TRUE(OpenIntervals(h, moscow, At("2027-01-06", 21), At("2027-01-07", 21)).empty());
  // The exception's 08:00–16:00 stands in for Thursday's usual hours. The window ends at 03:00
  // Moscow time on Friday, before that day's opening, so a single interval comes back.
  EXPECT_EQ(OpenIntervals(h, moscow, At("2026-12-31", 0), At("2027-01-01", 0)),
            (std::vector<Interval>{{At("2026-12-31", 5), At("2026-12-31", 13)}}));
  // Clipped to the window.
  EXPECT_EQ(OpenIntervals(h, moscow, At("2027-01-04", 6), At("2027-01-04", 7)),
            (std::vector<Interval>{{At("2027-01-04", 6), At("2027-01-04", 7)}}));
  // The opening minute is open, the closing one is not.
  auto open_at = [&](int64_t t) { return !OpenIntervals(h, moscow, t, t + 1).empty(); };
  EXPECT_TRUE(open_at(At("2027-01-04", 5)));
  // 19:00Z is 22:00 in Moscow, the end of a half-open interval, so the one second tested from
  // there on is closed.
  EXPECT_FALSE(open_at(At("2027-01-04", 19)));
  EXPECT_FALSE(open_at(At("2027-01-04", 4, 59)));
}

TEST(HoursTest, NightsAndWholeDays) {
  // Round the clock on weekdays: one interval from Monday to Saturday's
  // start; a late shift on Saturdays closing after midnight (the one of 2
  // January reaches into the window).
  std::string text = R"({"week": [)";
  for (int i = 0; i < 5; ++i) text += R"({"open":"00:00","close":"24:00"},)";
  text += R"({"open":"22:00","close":"02:00"}, null]})";
  const OpeningHours h = Parsed(text.c_str());
  const common::Zone utc = Load("UTC");
  // Both ends of the window matter. Saturday's shift began two hours before it, so only 00:00 to
  // 02:00 on Sunday remains; it ends at the instant Monday the 11th opens, so that day adds
  // nothing.
  EXPECT_EQ(OpenIntervals(h, utc, At("2027-01-03", 0), At("2027-01-11", 0)),
            (std::vector<Interval>{{At("2027-01-03", 0), At("2027-01-03", 2)},
                                   {At("2027-01-04", 0), At("2027-01-09", 0)},
                                   {At("2027-01-09", 22), At("2027-01-10", 2)}}));
}

TEST(HoursTest, ClockChangesAndOddOffsets) {
  std::string all_day = R"({"week": [)";
  for (int i = 0; i < 7; ++i) all_day += std::string(i ? "," : "") + R"({"open":"00:00","close":"24:00"})";
  all_day += "]}";
  const OpeningHours whole = Parsed(all_day.c_str());
  const common::Zone berlin = Load("Europe/Berlin");
  // Sunday 31 March 2024 has 23 hours in Berlin, 27 October 25.
  auto day_length = [&](const char* date, const char* next) {
    const std::vector<Interval> open =
        OpenIntervals(whole, berlin, At(date, 0) - 86400, At(next, 0) + 86400);
    // The window is a fixed 24 hours of UTC, for March from 22:00Z on the 30th to 22:00Z on the
    // 31st, and not the local day itself.
    return Covered(open, At(date, 0) - 2 * 3600, At(next, 0) - 2 * 3600);
  };
  // 86400 shows that days round the clock join over the skipped hour without a gap or an overlap.
  EXPECT_EQ(day_length("2024-03-31", "2024-04-01"), 86400);
  OpeningHours sunday;
  // With only Sunday open, the covered time is the length of that local day: 23:00Z to 22:00Z in
  // March is 23 hours, 22:00Z to 23:00Z in October is 25.
  sunday.week[6] = Span{0, kDayMinutes};
  EXPECT_EQ(Covered(OpenIntervals(sunday, berlin, At("2024-03-30", 0), At("2024-04-02", 0)),
                    At("2024-03-30", 0), At("2024-04-02", 0)),
            23 * 3600);
  EXPECT_EQ(Covered(OpenIntervals(sunday, berlin, At("2024-10-26", 0), At("2024-10-29", 0)),
                    At("2024-10-26", 0), At("2024-10-29", 0)),
            25 * 3600);
  // 02:30 does not exist on 31 March: the store opens at 03:30 summer time
  // (01:30Z); on 27 October 02:30 comes twice: the first (00:30Z).
  OpeningHours half_past_two;
  // 150 and 600 are 02:30 and 10:00.
  half_past_two.week[6] = Span{150, 600};
  // The clock jumps at 01:00Z, and 02:30 lies half an hour into the gap, hence 01:30Z. The close
  // takes the new offset of two hours: 10:00 is 08:00Z.
  EXPECT_EQ(OpenIntervals(half_past_two, berlin, At("2024-03-31", 0), At("2024-04-01", 0)),
            (std::vector<Interval>{{At("2024-03-31", 1, 30), At("2024-03-31", 8)}}));
  // The close at 10:00 is already winter time, 09:00Z, so the store is open for eight and a half
  // hours.
  EXPECT_EQ(OpenIntervals(half_past_two, berlin, At("2024-10-27", 0), At("2024-10-28", 0)),
            (std::vector<Interval>{{At("2024-10-27", 0, 30), At("2024-10-27", 9)}}));
  // Kathmandu is 5:45 ahead: 09:00 there is 03:15Z.
  OpeningHours weekday;
  weekday.week[0] = Span{9 * 60, 21 * 60};
  EXPECT_EQ(OpenIntervals(weekday, Load("Asia/Kathmandu"), At("2027-01-04", 0), At("2027-01-05", 0)),
            (std::vector<Interval>{{At("2027-01-04", 3, 15), At("2027-01-04", 15, 15)}}));
}

TEST(HoursTest, CoveredCountsOnlyTheWindow) {
  const std::vector<Interval> open = {{10, 20}, {30, 40}, {50, 60}};
  EXPECT_EQ(Covered(open, 0, 100), 30);
  // 15 to 20 and 30 to 35, five seconds from each.
  EXPECT_EQ(Covered(open, 15, 35), 10);
  // The window only touches its neighbours: 20 is already outside the first interval and 30 not
  // yet inside the window.
  EXPECT_EQ(Covered(open, 20, 30), 0);
  // An empty window covers nothing, even inside an interval.
  EXPECT_EQ(Covered(open, 55, 55), 0);
  EXPECT_EQ(Covered({}, 0, 100), 0);
}

}  // namespace
}  // namespace hours
