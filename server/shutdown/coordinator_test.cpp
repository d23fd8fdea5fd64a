#include "shutdown/coordinator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace exiting {
namespace {

using namespace std::chrono_literals;

// True when fn returns within a generous bound (a hang fails the test
// instead of stalling it).
template <class Fn>
bool ReturnsSoon(Fn fn) {
  auto done = std::async(std::launch::async, fn);
  return done.wait_for(10s) == std::future_status::ready;
}

TEST(CoordinatorTest, HooksRunOnceInRegistrationOrder) {
  Coordinator c;
  std::vector<std::string> ran;
  c.AtExit([&] { ran.push_back("grpc"); });
  c.AtExit([&] {
    ran.push_back("http");
    c.Exit();  // a hook that exits again returns at once
  });
  c.AtExit([&] { ran.push_back("last"); });
  EXPECT_FALSE(c.ShuttingDown());
  c.Exit();
  c.Exit();
  EXPECT_TRUE(c.ShuttingDown());
  EXPECT_EQ(ran, (std::vector<std::string>{"grpc", "http", "last"}));

  // Registered after the run: never run.
  c.AtExit([&] { ran.push_back("late"); });
  c.Exit();
  EXPECT_EQ(ran.size(), 3u);
}

TEST(CoordinatorTest, WaitExitAfterAFinishedRunReturnsAtOnce) {
  Coordinator c;  // no hooks at all: the run still finishes
  c.Exit();
  EXPECT_TRUE(ReturnsSoon([&] {
    c.WaitExit();
    c.WaitExit();
  }));
}

TEST(CoordinatorTest, WaitExitWaitsForTheRunningHooks) {
  Coordinator c;
  std::promise<void> release;
  std::promise<void> entered;
  c.AtExit([&] {
    entered.set_value();
    release.get_future().wait();
  });
  std::thread runner([&] { c.Exit(); });
  entered.get_future().wait();

  auto waiter = std::async(std::launch::async, [&] { c.WaitExit(); });
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  EXPECT_TRUE(c.ShuttingDown());
  // Another trigger while the hooks run returns without waiting.
  EXPECT_TRUE(ReturnsSoon([&] { c.Exit(); }));

  release.set_value();
  EXPECT_EQ(waiter.wait_for(10s), std::future_status::ready);
  runner.join();
}

TEST(CoordinatorTest, ConcurrentExitRunsTheHooksOnce) {
  constexpr int kThreads = 16;
  Coordinator c;
  std::atomic<int> runs{0};
  c.AtExit([&] { runs.fetch_add(1); });
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      c.Exit();
      c.WaitExit();
      // Every caller sees the finished run.
      EXPECT_EQ(runs.load(), 1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace exiting
