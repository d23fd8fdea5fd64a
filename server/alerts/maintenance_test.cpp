// Maintenance windows: one-off over [from, to), weekly in the store's
// local time, across both daylight-saving switches and past midnight.
#include "alerts/maintenance.h"

#include <gtest/gtest.h>

namespace alerts {
namespace {

// value() throws on text that does not parse, so a mistyped instant fails the test.
common::Time At(const char* rfc3339) { return common::ParseRfc3339(rfc3339).value(); }

// Hides the struct of the same name, hence the qualified alerts::Weekly inside. Times are minutes
// after midnight: 90 is 01:30, 210 is 03:30, 1320 is 22:00.
Window Weekly(std::set<int> days, int from, int to) {
  Window w;
  w.store = 1;
  w.weekly = alerts::Weekly{std::move(days), from, to};
  return w;
}

TEST(MaintenanceWindow, CoversItsLocalTimesAcrossDaylightSavingAndMidnight) {
  const common::Zone berlin = common::Zone::Load("Europe/Berlin").value();
  const common::Zone moscow = common::Zone::Load("Europe/Moscow").value();
  Window once;
  once.cash = 5;
  once.from = At("2024-05-01T10:00:00Z");
  once.to = At("2024-05-01T12:00:00Z");
  // The zone is held by reference, so both zones must outlive the table; the window is a copy.
  const struct {
    const char* what;
    Window window;
    const common::Zone& zone;
    const char* at;
    bool covers;
  } cases[] = {
      {"one-off: its start", once, berlin, "2024-05-01T10:00:00Z", true},
      {"one-off: just before its end", once, berlin, "2024-05-01T11:59:59Z", true},
      {"one-off: its end", once, berlin, "2024-05-01T12:00:00Z", false},
      // Sunday 31 March 2024: 02:00 CET becomes 03:00 CEST.
      {"spring: 01:45 CET, inside", Weekly({7}, 90, 210), berlin, "2024-03-31T00:45:00Z", true},
      {"spring: 03:15 CEST, inside", Weekly({7}, 90, 210), berlin, "2024-03-31T01:15:00Z", true},
      {"spring: 03:45 CEST, after", Weekly({7}, 90, 210), berlin, "2024-03-31T01:45:00Z", false},
      {"spring: the same hour on Saturday", Weekly({7}, 90, 210), berlin, "2024-03-30T00:45:00Z",
       false},
      // Sunday 27 October 2024: 03:00 CEST becomes 02:00 CET; 02:15 comes twice.
      {"autumn: 02:15 CEST", Weekly({7}, 120, 150), berlin, "2024-10-27T00:15:00Z", true},
      {"autumn: 02:15 CET", Weekly({7}, 120, 150), berlin, "2024-10-27T01:15:00Z", true},
      {"autumn: 02:45 CET", Weekly({7}, 120, 150), berlin, "2024-10-27T01:45:00Z", false},
      // Friday 3 May 2024, 22:00 to 06:00 Moscow time.
      {"overnight: Friday 23:00", Weekly({5}, 1320, 360), moscow, "2024-05-03T20:00:00Z", true},
      {"overnight: Saturday 05:00", Weekly({5}, 1320, 360), moscow, "2024-05-04T02:00:00Z", true},
      {"overnight: Saturday 23:00", Weekly({5}, 1320, 360), moscow, "2024-05-04T20:00:00Z", false},
      {"overnight: Friday 05:00 (Thursday's night)", Weekly({5}, 1320, 360), moscow,
       "2024-05-03T02:00:00Z", false},
  };
  // In spring 00:45Z is minute 105 and 01:15Z, half an hour later, is minute 195: both lie in 90
  // to 210. In autumn 00:15Z and 01:15Z are both minute 135, so the window comes round twice.
  for (const auto& c : cases) EXPECT_EQ(c.window.Covers(At(c.at), c.zone), c.covers) << c.what;
}

TEST(MaintenanceWindow, KeptAsItsRowAndShownAsJson) {
  // An overnight window, so the round trip also proves that a to before from is accepted by
  // ParseWeekly.
  Window w = Weekly({1, 5}, 1320, 360);
  w.id = 3;
  w.comment = "ночная инвентаризация";
  // Goes through the weekly JSON text of the row, without a database.
  const Window back = Window::Of(w.Row());
  // Compared as JSON because Window has no equality operator.
  EXPECT_EQ(back.Json(), w.Json());
  EXPECT_EQ(w.Json()["weekly"],
            nlohmann::json({{"days", {1, 5}}, {"from", "22:00"}, {"to", "06:00"}}));
  EXPECT_TRUE(w.Json()["from"].is_null());
  EXPECT_TRUE(w.Json()["cash"].is_null());
  // The store alone decides: the window names no terminal, so 99 is not matched against anything.
  EXPECT_TRUE(w.Applies(1, 99));
  EXPECT_FALSE(w.Applies(2, 99));
}

}  // namespace
}  // namespace alerts
