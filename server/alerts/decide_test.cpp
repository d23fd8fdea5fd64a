// The rules' decisions over what one evaluation saw, case by case.
#include <gtest/gtest.h>

#include "alerts/conditions.h"

namespace alerts {
namespace {

constexpr common::Duration kMin = common::kMinute;

// No silence means never heard of. known_since keeps its default, so a test that passes none has
// to set it: cash_never measures from it.
CashSeen Cash(int64_t id, int64_t store, std::optional<common::Duration> silence,
              bool open = true) {
  CashSeen c;
  c.id = id;
  c.name = "К-" + std::to_string(id);
  c.store = store;
  c.store_name = "Магазин " + std::to_string(store);
  c.store_open = open;
  c.open_silence = silence;
  return c;
}

// Keeps the order Decide gave, so comparing the result checks order and number as well as
// subjects. Texts and beginnings are not compared.
std::vector<std::string> Keys(const std::vector<Condition>& conditions) {
  std::vector<std::string> out;
  for (const Condition& c : conditions) {
    out.push_back(c.rule + " " + c.key + (c.held_back ? " held back" : ""));
  }
  return out;
}

TEST(Decide, SilenceCountsOpeningTimeAndAStoreDownReplacesItsTerminals) {
  const Rules rules = Rules::Of({});
  // Ninety minutes is far past the limit, so the delivering flag alone keeps this terminal out.
  CashSeen delivering = Cash(7, 4, 90 * kMin);
  delivering.delivering = true;
  // The neighbours with a minute of silence are there to keep their store from counting as down,
  // which would change the expected keys.
  const struct {
    const char* what;
    std::vector<CashSeen> cashes;
    bool silence;
    std::vector<std::string> keys;
  } cases[] = {
      {"silent 31 min while open, its neighbour fine",
       {Cash(1, 1, 31 * kMin), Cash(2, 1, kMin)},
       true,
       {"cash_silent cash:1"}},
      {"silent exactly the limit", {Cash(1, 1, 30 * kMin), Cash(2, 1, kMin)}, true, {}},
      {"silent for hours while closed",
       {Cash(1, 1, 300 * kMin, false), Cash(2, 1, kMin)},
       true,
       {}},
      {"catching up on its backlog", {delivering, Cash(8, 4, kMin)}, true, {}},
      {"every terminal of the store silent",
       {Cash(1, 1, 40 * kMin), Cash(2, 1, 50 * kMin), Cash(3, 2, kMin)},
       true,
       {"store_down store:1", "cash_silent cash:1 held back", "cash_silent cash:2 held back"}},
      {"a store of silent and never-heard-of terminals",
       {Cash(1, 1, 40 * kMin), Cash(2, 1, std::nullopt)},
       true,
       {"store_down store:1", "cash_silent cash:1 held back"}},
      {"the start-up grace holds silence back",
       {Cash(1, 1, 40 * kMin), Cash(2, 1, kMin)},
       false,
       {}},
  };
  for (const auto& c : cases) {
    Seen seen;
    seen.now = common::Time::FromUnixNanos(1714557600 * common::kSecond);
    seen.cashes = c.cashes;
    // Known for no time at all, so cash_never isn't due and the terminal without a silence shows
    // up just through the store's count.
    for (CashSeen& cash : seen.cashes) cash.known_since = seen.now;
    EXPECT_EQ(Keys(Decide(seen, rules, c.silence)), c.keys) << c.what;
  }
}

// One snapshot with a subject on either side of most thresholds; the terminals silent for a minute
// keep store 1 from being down.
TEST(Decide, NeverConnectedClockUnknownAddressesInterventionsAndTheServer) {
  Rules rules = Rules::Of({});
  Seen seen;
  seen.now = common::Time::FromUnixNanos(1714557600 * common::kSecond);
  CashSeen never = Cash(1, 1, std::nullopt);
  never.known_since = common::Add(seen.now, -25 * common::kHour);
  // It has given a sign of life, so its known_since isn't looked at.
  CashSeen fresh = Cash(2, 1, kMin);
  fresh.known_since = common::Add(seen.now, -2 * common::kHour);
  CashSeen ahead = Cash(3, 1, kMin);
  // Six minutes ahead is past the clock_skew limit, the four below are within it.
  ahead.clock_ahead = 6 * kMin;
  CashSeen slightly = Cash(4, 1, kMin);
  slightly.clock_ahead = 4 * kMin;
  seen.cashes = {never, fresh, ahead, slightly, Cash(5, 1, kMin), Cash(6, 1, kMin)};
  // Three attempts reach the threshold and count, two don't.
  seen.unknown_attempts = {{"10.0.0.7", 3}, {"10.0.0.8", 2}};
  seen.activity_read = true;
  seen.hour = {{3, {100, 21}},  // above 20 per 100
               {4, {100, 10}},  // above three times its usual 3
               {5, {100, 8}},   // below both
               {6, {9, 5}}};    // too few receipts to tell
  // Terminal 4's second week has 5 receipts and is left out, so its usual rate stays 3 and 10 is
  // above 9; counted in, it would halve the rate. Terminal 5 averages 4 and 2 to the same 3, and 8
  // stays below 9. Terminal 3 has no earlier weeks and is caught by the fixed rate alone.
  seen.weeks_before = {{{4, {100, 3}}, {5, {100, 4}}}, {{4, {5, 0}}, {5, {100, 2}}}};
  seen.storage_fault = "диск переполнен";
  seen.disk_free_percent = 4.5;
  EXPECT_EQ(Keys(Decide(seen, rules, true)),
            (std::vector<std::string>{"cash_never cash:1", "clock_skew cash:3",
                                      "unknown_address address:10.0.0.7", "interventions cash:3",
                                      "interventions cash:4", "server server:storage",
                                      "server server:disk"}));
  Rule off;
  ASSERT_FALSE(rules.Edit({{"rule", "server"}, {"enabled", false}}, &off));
  ASSERT_FALSE(rules.Edit({{"rule", "interventions"}, {"enabled", false}}, &off));
  // The same snapshot again: server and interventions go because they were turned off, cash_never
  // because silence is now false. Clock skew and unknown addresses don't depend on the grace and
  // remain.
  EXPECT_EQ(Keys(Decide(seen, rules, false)),
            (std::vector<std::string>{"clock_skew cash:3", "unknown_address address:10.0.0.7"}));
}

}  // namespace
}  // namespace alerts
