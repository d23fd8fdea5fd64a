// The rule that makes a terminal a problem on the fleet status, case by
// case: only while its store is open, never while it delivers a backlog,
// always when its clock runs ahead.
#include <gtest/gtest.h>

#include "api/cash_state.h"

namespace api {
namespace {

constexpr common::Duration kHour = common::kHour;

struct Terminal {
  const char* state;  // "online", "offline", "never"
  std::optional<common::Duration> open_silence;
  bool store_open = true;
  bool delivering = false;
  std::optional<common::Duration> clock_ahead;
};

cashStateResponse StateOf(const Terminal& t) {
  cashStateResponse s;
  if (std::string_view(t.state) != "never") {
    // Something stored (a never-connected terminal has nothing).
    s.Cash.Newest[0] = common::Time::Epoch();
  }
  if (std::string_view(t.state) != "never" || t.delivering) {
    stats::CallState call;
    if (std::string_view(t.state) == "offline") call.closed = common::Time::Epoch();
    call.clock_ahead = t.clock_ahead;
    s.Call = call;
  }
  s.StoreOpen = t.store_open;
  s.OpenSilence = t.open_silence;
  s.Delivering = t.delivering;
  return s;
}

TEST(ProblemRule, OnlyInOpeningHoursAndNeverWhileDelivering) {
  const struct {
    const char* what;
    Terminal terminal;
    bool problem;
  } cases[] = {
      {"noon: connected with fresh data", {"online", kHour}, false},
      {"noon: silent just within the limit", {"online", 2 * kHour}, false},
      {"noon: silent beyond the limit", {"online", 2 * kHour + 1}, true},
      {"noon: connected without any stored record", {"online", std::nullopt}, true},
      {"noon: disconnected with fresh data", {"offline", common::kMinute}, true},
      {"noon: never connected", {"never", std::nullopt}, true},
      {"noon: its clock ahead", {"online", kHour, true, false, kHour}, true},
      {"night: disconnected and silent for days", {"offline", 30 * kHour, false}, false},
      {"night: never connected", {"never", std::nullopt, false}, false},
      {"night: its clock ahead all the same", {"online", kHour, false, false, kHour}, true},
      {"delivering a backlog: silent beyond the limit", {"online", 30 * kHour, true, true}, false},
      {"delivering its first records", {"online", std::nullopt, true, true}, false},
      {"delivering but its clock ahead", {"online", kHour, true, true, kHour}, true},
  };
  for (const auto& c : cases) {
    const cashStateResponse s = StateOf(c.terminal);
    EXPECT_EQ(ConnectionOf(s), c.terminal.state) << c.what;
    EXPECT_EQ(IsProblem(s, 2 * kHour), c.problem) << c.what;
  }
}

}  // namespace
}  // namespace api
