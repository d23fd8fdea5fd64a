// The collection's record of its calls.
#include "stats/connections.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace stats {
namespace {

// Indexes into CallState::received, in the order ads, documents, interventions, positions,
// sessions.
constexpr size_t kDocument = 1;
constexpr size_t kSession = 4;

TEST(Connections, OneCallFromOpenToClosed) {
  Connections c;
  EXPECT_FALSE(c.Terminal(7));
  const common::Time before = common::Time::Now();
  const Connections::CallId call = c.Opened(7, "10.0.0.7", "10.0.0.7:50001");
  EXPECT_NE(call, 0u);
  EXPECT_EQ(c.Online(), 1u);

  std::optional<CallState> s = c.Terminal(7);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->closed);
  EXPECT_FALSE(s->last_cycle);
  EXPECT_FALSE(s->last_record);
  EXPECT_EQ(s->peer, "10.0.0.7:50001");
  // Written as not earlier, because two clock readings may be equal.
  EXPECT_FALSE(s->opened < before);

  c.Cycled(call);
  c.Received(call, kDocument);
  c.Received(call, kDocument);
  c.Received(call, kSession);
  s = c.Terminal(7);
  ASSERT_TRUE(s->last_cycle && s->last_record);
  EXPECT_FALSE(*s->last_record < *s->last_cycle);
  // Two documents and one session: only slots 1 and 4 have moved.
  EXPECT_EQ(s->received, (std::array<uint64_t, db::kRecordKinds>{0, 2, 0, 0, 1}));

  c.Closed(call);
  EXPECT_EQ(c.Online(), 0u);
  s = c.Terminal(7);
  ASSERT_TRUE(s && s->closed);
  EXPECT_FALSE(*s->closed < *s->last_record);
  // The last call's values stay; reports that come after its end do not count.
  c.Received(call, kDocument);
  // A second close must change nothing. Lowering the unsigned online count again from 0 would wrap
  // it to a huge number.
  c.Closed(call);
  EXPECT_EQ(c.Terminal(7)->received, s->received);
  EXPECT_EQ(c.Terminal(7)->closed, s->closed);
  EXPECT_EQ(c.Online(), 0u);

  // A new call starts from nothing.
  const Connections::CallId again = c.Opened(7, "10.0.0.7", "10.0.0.7:50002");
  s = c.Terminal(7);
  EXPECT_FALSE(s->closed);
  EXPECT_EQ(s->peer, "10.0.0.7:50002");
  EXPECT_EQ(s->received, (std::array<uint64_t, db::kRecordKinds>{}));
  EXPECT_NE(again, call);
  // The terminal keeps one entry however many calls it makes.
  EXPECT_EQ(c.Terminals().size(), 1u);
}

TEST(Connections, TwoCallsOfOneTerminalAtOnce) {
  Connections c;
  const Connections::CallId first = c.Opened(1, "10.0.0.1", "10.0.0.1:1");
  const Connections::CallId second = c.Opened(1, "10.0.0.1", "10.0.0.1:2");
  c.Opened(2, "10.0.0.2", "10.0.0.2:1");
  // Three calls are open but they belong to two terminals, and terminals are what is counted.
  EXPECT_EQ(c.Online(), 2u);
  EXPECT_EQ(c.Terminal(1)->peer, "10.0.0.1:2");

  // The newer call ends: the older one is still open and is shown.
  c.Closed(second);
  EXPECT_EQ(c.Online(), 2u);
  EXPECT_EQ(c.Terminal(1)->peer, "10.0.0.1:1");
  EXPECT_FALSE(c.Terminal(1)->closed);

  c.Closed(first);
  EXPECT_EQ(c.Online(), 1u);
  // The call closed last is the one shown, here the older one, even though the second was opened
  // after it.
  EXPECT_EQ(c.Terminal(1)->peer, "10.0.0.1:1");
  EXPECT_TRUE(c.Terminal(1)->closed);
  // Terminal 1 has no open call left but is still listed with its last one.
  EXPECT_EQ(c.Terminals().size(), 2u);
}

TEST(Connections, UnknownAddressesAreCountedLatestFirstAndBounded) {
  Connections c;
  c.Unmatched("10.0.9.1");
  c.Unmatched("10.0.9.2");
  c.Unmatched("10.0.9.1");
  std::vector<UnknownAddress> unknown = c.Unknown();
  ASSERT_EQ(unknown.size(), 2u);
  // The repeat moved this address back to the front and raised its own count only.
  EXPECT_EQ(unknown[0].address, "10.0.9.1");
  EXPECT_EQ(unknown[0].attempts, 2u);
  EXPECT_EQ(unknown[1].address, "10.0.9.2");
  EXPECT_EQ(unknown[1].attempts, 1u);
  EXPECT_FALSE(unknown[0].last < unknown[1].last);

  // Once a terminal has the address, it is no longer unknown.
  c.Opened(5, "10.0.9.2", "10.0.9.2:3");
  ASSERT_EQ(c.Unknown().size(), 1u);

  // Only the most recently seen addresses are kept.
  for (size_t i = 0; i < Connections::kUnknownKept + 10; ++i) {
    c.Unmatched("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256));
  }
  unknown = c.Unknown();
  ASSERT_EQ(unknown.size(), Connections::kUnknownKept);
  EXPECT_EQ(unknown.front().address, "10.1.1.9");
  EXPECT_EQ(unknown.back().address, "10.1.0.10");
  // A known address at the full limit only moves to the front; nothing is dropped for it.
  c.Unmatched("10.1.0.10");
  EXPECT_EQ(c.Unknown().front().address, "10.1.0.10");
  EXPECT_EQ(c.Unknown().size(), Connections::kUnknownKept);
}

// A clock ahead is flagged at the first record refused for its date and
// stays flagged while records keep waiting; a request cycle without one
// since the cycle before clears it.
TEST(Connections, ClockAheadFlagLastsWhileRecordsWait) {
  Connections c;
  const Connections::CallId call = c.Opened(7, "10.0.0.7", "10.0.0.7:50001");
  EXPECT_FALSE(c.Refused(7, kDocument, "duration", "negative", std::nullopt));
  EXPECT_EQ(c.ClockAhead(), 0u);
  EXPECT_FALSE(c.Terminal(7)->clock_ahead);

  EXPECT_TRUE(c.Refused(7, kDocument, "date", "ahead", 3 * common::kHour));
  EXPECT_FALSE(c.Refused(7, kSession, "end", "ahead", 2 * common::kHour));
  EXPECT_EQ(c.Terminal(7)->clock_ahead, 3 * common::kHour) << "the furthest";
  EXPECT_EQ(c.ClockAhead(), 1u);

  c.Cycled(call);  // the records sent after it are still refused
  EXPECT_FALSE(c.Refused(7, kDocument, "date", "ahead", common::kHour));
  c.Cycled(call);
  EXPECT_EQ(c.Terminal(7)->clock_ahead, common::kHour);
  c.Cycled(call);  // nothing refused since the cycle before
  EXPECT_FALSE(c.Terminal(7)->clock_ahead);
  EXPECT_EQ(c.ClockAhead(), 0u);
  EXPECT_TRUE(c.Refused(7, kDocument, "date", "ahead", common::kHour)) << "flagged anew";

  EXPECT_EQ(c.RefusedCounts(),
            (std::map<Connections::RefusedKey, uint64_t>{{{kDocument, "date", "ahead"}, 3},
                                                         {{kDocument, "duration", "negative"}, 1},
                                                         {{kSession, "end", "ahead"}, 1}}));
}

// A newer call is handed the older calls' enders to end them; a removal
// ends every open call of the terminal, and only of that terminal.
TEST(Connections, OlderCallsAreHandedOverAndARemovalEndsThem) {
  Connections c;
  std::vector<std::string> ended;
  auto ender = [&ended](std::string name) {
    return [&ended, name](const common::Error& err, std::function<void()> released) {
      ended.push_back(name + ": " + err.Message());
      released();
    };
  };
  std::vector<Connections::Ender> older;
  c.Opened(1, "10.0.0.1", "10.0.0.1:1", ender("first"), &older);
  EXPECT_TRUE(older.empty());
  c.Opened(2, "10.0.0.2", "10.0.0.2:1", ender("other"), &older);
  EXPECT_TRUE(older.empty());
  const Connections::CallId second = c.Opened(1, "10.0.0.1", "10.0.0.1:2", ender("second"), &older);
  ASSERT_EQ(older.size(), 1u);
  bool released = false;
  older[0](ErrCallReplaced, [&released] { released = true; });
  EXPECT_TRUE(released);
  EXPECT_EQ(ended, (std::vector<std::string>{"first: " + ErrCallReplaced.Message()}));

  ended.clear();
  c.End(1, ErrCashRemoved);
  // The first call has not reported its end yet: it is asked again.
  EXPECT_EQ(ended, (std::vector<std::string>{"first: " + ErrCashRemoved.Message(),
                                             "second: " + ErrCashRemoved.Message()}));
  ended.clear();
  c.Closed(second);
  c.End(1, ErrCashRemoved);
  c.End(9, ErrCashRemoved);
  EXPECT_EQ(ended, (std::vector<std::string>{"first: " + ErrCashRemoved.Message()}));
}

TEST(Connections, UnknownAddressIsReportedOnItsFirstAttemptThenHeldBack) {
  Connections c;
  EXPECT_EQ(c.Unmatched("10.0.9.1"), 1u);
  EXPECT_EQ(c.Unmatched("10.0.9.1"), 0u);
  EXPECT_EQ(c.Unmatched("10.0.9.2"), 1u);
  EXPECT_EQ(c.Unmatched("10.0.9.1"), 0u);
  EXPECT_EQ(c.Unknown().front().attempts, 3u);
}

TEST(LogThrottle, OneLinePerIntervalWithTheCountSinceTheLast) {
  using std::chrono::seconds;
  const LogThrottle::Clock::time_point t0{};
  struct Step {
    int at;         // seconds after t0
    uint64_t want;  // what Occurred returns
  } steps[] = {{100, 1}, {101, 0}, {150, 0}, {159, 0}, {160, 4}, {161, 0}, {300, 2}, {301, 0}};
  LogThrottle throttle;
  for (const Step& step : steps) {
    EXPECT_EQ(throttle.Occurred(t0 + seconds(step.at), seconds(60)), step.want) << step.at;
  }
}

}  // namespace
}  // namespace stats
