/*
 * Exercises the timer functions against the real clock and the real timer thread: the tests
 * schedule counting functions, wait, and compare how often they ran. Runs supplies those
 * functions, and they hold its address, so a repeating timer has to be stopped before its Runs
 * goes out of scope. Checks that something ran poll with a generous limit; checks that nothing
 * more ran sleep for a fixed time.
 */
#include "timer/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace timer {
namespace {

using namespace std::chrono_literals;
using common::kMillisecond;
using common::kSecond;

// Counts the runs of a timed function and remembers the threads they ran on.
struct Runs {
  std::atomic<int> count{0};
  std::mutex mu;
  std::vector<std::thread::id> threads;  // guarded by mu

  Func Counter() {
    return [this] {
      {
        std::lock_guard lock(mu);
        threads.push_back(std::this_thread::get_id());
      }
      // Raised after the thread id is stored, so once AtLeast has seen n runs, threads holds at
      // least n ids.
      count.fetch_add(1);
    };
  }

  // Waits (up to ten seconds) until at least n runs have started.
  bool AtLeast(int n) {
    for (int i = 0; i < 1000 && count.load() < n; ++i) std::this_thread::sleep_for(10ms);
    // Read once more, so that a run arriving during the last sleep still counts.
    return count.load() >= n;
  }

  bool AllOnOtherThreads() {
    std::lock_guard lock(mu);
    for (const auto& t : threads) {
      if (t == std::this_thread::get_id()) return false;
    }
    // False for an empty list: the check must not pass when nothing ran.
    return !threads.empty();
  }
};

TEST(TimerTest, NothingIsScheduledForAnIntervalThatIsNotPositiveOrATimePassed) {
  Runs runs;
  const common::Time second_ago = common::Add(common::Time::Now(), -kSecond);
  const StopFunc stops[] = {
      Repeated(0, runs.Counter()),
      Repeated(-kSecond, runs.Counter()),
      RunAndRepeat(0, runs.Counter()),
      RunAndRepeat(-1, runs.Counter()),
      OnceAt(second_ago, runs.Counter()),
      RunAtAndRepeat(second_ago, 10 * kMillisecond, runs.Counter()),
  };
  // An empty std::function tests as false; calling one would throw, so these are only tested.
  for (const auto& stop : stops) EXPECT_FALSE(stop);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(runs.count.load(), 0);
}

TEST(TimerTest, OnceWithoutDelayRunsOnTheTimerThread) {
  Runs runs;
  const StopFunc zero = Once(0, runs.Counter());
  // Once treats a negative delay as 0, so both one-shots fire at once and the shared counter must
  // reach 2.
  const StopFunc negative = Once(-kSecond, runs.Counter());
  ASSERT_TRUE(zero);
  ASSERT_TRUE(runs.AtLeast(2));
  EXPECT_TRUE(runs.AllOnOtherThreads());
  // Stopping after the firing changes nothing, however often.
  zero();
  zero();
  negative();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(runs.count.load(), 2);
}

TEST(TimerTest, OnceAtAFuturePointRuns) {
  Runs runs;
  const StopFunc stop = OnceAt(common::Add(common::Time::Now(), 20 * kMillisecond), runs.Counter());
  ASSERT_TRUE(stop);
  EXPECT_TRUE(runs.AtLeast(1));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(runs.count.load(), 1);
}

TEST(TimerTest, StoppedOnceNeverRuns) {
  Runs runs;
  const StopFunc stop = Once(30 * kMillisecond, runs.Counter());
  stop();
  stop();
  // Well past the 30 ms delay, so a firing that the stop failed to prevent would show up in the
  // count.
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(runs.count.load(), 0);
}

TEST(TimerTest, RunAndRepeatRunsAtOnceThenRepeatsUntilStopped) {
  Runs runs;
  const StopFunc stop = RunAndRepeat(20 * kMillisecond, runs.Counter());
  ASSERT_TRUE(stop);
  // The fourth run is due about 60 ms after the start: one at once, then one every 20 ms.
  ASSERT_TRUE(runs.AtLeast(4));
  stop();
  std::this_thread::sleep_for(30ms);  // a run already under way may finish
  const int at_stop = runs.count.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(runs.count.load(), at_stop);
  stop();
  EXPECT_TRUE(runs.AllOnOtherThreads());

  // The first run does not wait for the interval.
  Runs first;
  // With an hour between runs, only the immediate one can satisfy AtLeast within its ten seconds.
  const StopFunc hourly = RunAndRepeat(common::kHour, first.Counter());
  EXPECT_TRUE(first.AtLeast(1));
  hourly();
}

TEST(TimerTest, RepeatedWaitsOneIntervalFirst) {
  Runs runs;
  const StopFunc stop = Repeated(kSecond, runs.Counter());
  ASSERT_TRUE(stop);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(runs.count.load(), 0);
  stop();

  Runs fast;
  const StopFunc fast_stop = Repeated(10 * kMillisecond, fast.Counter());
  EXPECT_TRUE(fast.AtLeast(3));
  fast_stop();
}

TEST(TimerTest, RunAtAndRepeat) {
  Runs runs;
  const StopFunc stop = RunAtAndRepeat(common::Add(common::Time::Now(), 10 * kMillisecond),
                                       10 * kMillisecond, runs.Counter());
  ASSERT_TRUE(stop);
  EXPECT_TRUE(runs.AtLeast(3));
  stop();

  // Without a positive interval it runs once, at the point in time.
  Runs once;
  // With interval 0 the first firing stores an empty StopFunc in place of a successor, yet the
  // function returned here stays callable.
  const StopFunc once_stop =
      RunAtAndRepeat(common::Add(common::Time::Now(), 10 * kMillisecond), 0, once.Counter());
  ASSERT_TRUE(once_stop);
  EXPECT_TRUE(once.AtLeast(1));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(once.count.load(), 1);
  once_stop();
}

TEST(TimerTest, StopRacingTheFiringsPreventsEveryLaterRun) {
  constexpr int kTimers = 20;
  // Held by pointer because the counters keep the address of their Runs, which must not move when
  // the vector grows.
  std::vector<std::unique_ptr<Runs>> runs;
  std::vector<StopFunc> stops;
  for (int i = 0; i < kTimers; ++i) {
    runs.push_back(std::make_unique<Runs>());
    stops.push_back(RunAndRepeat(kMillisecond, runs.back()->Counter()));
  }
  // Stopped from several threads while they fire every millisecond.
  std::vector<std::thread> stoppers;
  for (int t = 0; t < 4; ++t) {
    stoppers.emplace_back([&, t] {
      // Each thread takes every fourth timer, so no two share one: thread 1 stops timers 1, 5, 9,
      // 13 and 17.
      for (int i = t; i < kTimers; i += 4) {
        std::this_thread::sleep_for(std::chrono::microseconds(500 * i));
        stops[i]();
      }
    });
  }
  for (auto& s : stoppers) s.join();
  // Lets runs that had already begun when their timer was stopped finish before the counts are
  // sampled.
  std::this_thread::sleep_for(30ms);
  std::vector<int> at_stop;
  for (const auto& r : runs) at_stop.push_back(r->count.load());
  std::this_thread::sleep_for(100ms);
  for (int i = 0; i < kTimers; ++i) EXPECT_EQ(runs[i]->count.load(), at_stop[i]) << "timer " << i;
}

TEST(TimerTest, AnExceptionInATimedFunctionLeavesTheTimersRunning) {
  // Dropping the returned StopFunc leaves the one-shot armed. Its exception escapes io.run(), and
  // the timer thread's loop catches it and calls run() again; the second timer, due 5 ms later,
  // fires only if that happened.
  Once(0, [] { throw std::runtime_error("boom"); });
  Runs runs;
  const StopFunc stop = Once(5 * kMillisecond, runs.Counter());
  EXPECT_TRUE(runs.AtLeast(1));
}

}  // namespace
}  // namespace timer
