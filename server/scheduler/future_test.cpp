/*
 * Checks what a submitter sees of a task through its future: on which thread callbacks run, what a
 * cancelled or throwing task yields, and how waiting and cancelling behave when threads race. Most
 * tests first occupy the worker with a blocker task that waits on a latch, so that the next task
 * stays pending until the latch is released. The latch and other captured locals must outlive the
 * tasks, which is why tests wait for the blocker or a later task before returning.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "scheduler/scheduler.h"
#include "scheduler/typed.h"
#include "scheduler/test_support.h"

namespace scheduler {
namespace {

using FutureTest = SchedulerFixture;

// Records what a completion callback received and where it ran. The callback holds a pointer to
// this object, which must therefore outlive the task's completion.
struct Completion {
  std::atomic<int> calls{0};
  FutureStatus status = FuturePending;
  Value value;
  std::thread::id thread;
  std::latch done{1};

  std::function<void(FutureStatus, const Value&)> Callback() {
    return [this](FutureStatus s, const Value& v) {
      status = s;
      value = v;
      thread = std::this_thread::get_id();
      // Counted down after the fields are written, so a thread returning from done.wait() may read
      // them. Only the first call does so, since a latch must not go below zero; further calls
      // still show in the counter.
      if (calls.fetch_add(1) == 0) done.count_down();
    };
  }
};

TEST_F(FutureTest, ThenBeforeCompletionRunsOnTheFinishingThread) {
  sched_->Start();
  std::latch release(1);
  auto blocker = Block(release);
  std::thread::id worker;
  auto f = sched_->RunWithPriority(kPriorityHigh, [&]() -> Value {
    worker = std::this_thread::get_id();
    return std::string("value");
  });
  Completion c;
  f->Then(c.Callback());
  // The worker is still held by the blocker, so the callback can't have run yet.
  EXPECT_EQ(c.calls.load(), 0);
  release.count_down();
  c.done.wait();
  EXPECT_EQ(c.status, FutureDone);
  EXPECT_EQ(std::any_cast<std::string>(c.value), "value");
  // The worker that ran the function also finishes the task and runs its callbacks.
  EXPECT_EQ(c.thread, worker);
  EXPECT_NE(c.thread, std::this_thread::get_id());
  EXPECT_EQ(c.calls.load(), 1);
}

TEST_F(FutureTest, ThenAfterCompletionRunsAtOnceOnTheCaller) {
  sched_->Start();
  auto f = sched_->RunWithPriority(kPriorityLow, []() -> Value { return 7; });
  EXPECT_EQ(std::any_cast<int>(f->Await()), 7);
  Completion c;
  f->Then(c.Callback());
  EXPECT_EQ(c.calls.load(), 1);  // before Then returned
  EXPECT_EQ(c.status, FutureDone);
  EXPECT_EQ(std::any_cast<int>(c.value), 7);
  EXPECT_EQ(c.thread, std::this_thread::get_id());
}

// Covers a callback registered before the cancel and one registered after it: both run on this
// thread, the first inside Cancel, the second inside Then.
TEST_F(FutureTest, ThenOfACancelledTask) {
  sched_->Start();
  std::latch release(1);
  auto blocker = Block(release);
  auto f = sched_->RunWithPriority(kPriorityLow, []() -> Value { return 1; });
  Completion before, after;
  f->Then(before.Callback());
  f->Cancel();  // runs the waiting callback on this thread
  EXPECT_EQ(before.calls.load(), 1);
  EXPECT_EQ(before.status, FutureCanceled);
  EXPECT_FALSE(before.value.has_value());
  EXPECT_EQ(before.thread, std::this_thread::get_id());
  f->Then(after.Callback());
  EXPECT_EQ(after.calls.load(), 1);
  EXPECT_EQ(after.status, FutureCanceled);
  // The task is already final, so this must not run the callbacks again; the last check confirms
  // it.
  f->Cancel();
  release.count_down();
  blocker->Await();
  EXPECT_EQ(before.calls.load(), 1);
}

// Typed submission: the value arrives with its type; a task that threw or
// was cancelled yields nullopt, so the continuation always learns it.
TEST_F(FutureTest, TypedResultsAndTasksThatNeverGaveOne) {
  sched_->Start();
  EXPECT_EQ(Submit(*sched_, kPriorityLow, [] { return std::string("seven"); }).Await(),
            std::optional<std::string>("seven"));
  // A function returning nothing still yields a filled optional, which tells success from a throw
  // or a cancel.
  EXPECT_TRUE(Submit(*sched_, kPriorityLow, [] {}).Await().has_value());

  std::latch threw(1);
  // Starts filled, so that an empty optional afterwards proves that the callback wrote it.
  std::optional<int> thrown_value = 1;
  Submit(*sched_, kPriorityLow, []() -> int { throw std::runtime_error("storage exploded"); })
      .Then([&](std::optional<int> v) {
        thrown_value = v;
        threw.count_down();
      });
  // The callback runs on the worker, so the latch is needed before its result may be read.
  threw.wait();
  EXPECT_FALSE(thrown_value.has_value());

  std::latch release(1);
  auto blocker = Block(release);
  TypedFuture<int> waiting = Submit(*sched_, kPriorityLow, [] { return 3; });
  std::optional<int> cancelled_value = 1;
  waiting.Then([&](std::optional<int> v) { cancelled_value = v; });
  // Cancelling runs the callback on this thread, so the value can be checked at once without a
  // latch.
  waiting.future().Cancel();
  EXPECT_FALSE(cancelled_value.has_value());
  EXPECT_FALSE(waiting.Await().has_value());
  release.count_down();
  blocker->Await();
}

TEST_F(FutureTest, GetAndAwaitAroundTheRun) {
  std::latch release(1);
  sched_->Start();
  auto blocker = Block(release);
  auto f = sched_->RunWithPriority(kPriorityLow, []() -> Value { return 9; });
  // Get doesn't wait: before the task is done it returns an empty value.
  EXPECT_FALSE(f->Get().has_value());
  EXPECT_EQ(f->Status(), FuturePending);
  release.count_down();
  EXPECT_EQ(std::any_cast<int>(f->Await()), 9);
  // Finished: both return the value without waiting, as often as asked.
  EXPECT_EQ(std::any_cast<int>(f->Await()), 9);
  EXPECT_EQ(std::any_cast<int>(f->Get()), 9);
}

TEST_F(FutureTest, SeveralWaitersOnOneFuture) {
  sched_->Start();
  std::latch release(1);
  auto blocker = Block(release);
  std::vector<std::thread> waiters;
  std::atomic<int> seen{0};
  for (int i = 0; i < 4; ++i) {
    // Each waiter adds the blocker's value, 42, so four of them make 168 whether they began
    // waiting before or after the release.
    waiters.emplace_back([&] { seen.fetch_add(std::any_cast<int>(blocker->Await())); });
  }
  release.count_down();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(seen.load(), 4 * 42);
}

// A cancel racing with the worker's start has exactly one winner: either the
// function runs and the task is Done, or it never runs and it is Canceled.
TEST_F(FutureTest, CancelRacingTheStartHasOneWinner) {
  sched_->Start();
  int canceled = 0, done = 0;
  for (int i = 0; i < 2000; ++i) {
    std::atomic<int> ran{0};
    std::atomic<int> completions{0};
    // The first task runs at once; x waits behind it for a moment only.
    auto first = sched_->RunWithPriority(kPriorityLow, []() -> Value { return {}; });
    auto x = sched_->RunWithPriority(kPriorityLow, [&]() -> Value {
      ran.fetch_add(1);
      return 1;
    });
    x->Then([&](FutureStatus, const Value&) { completions.fetch_add(1); });
    // May land before the start, where it wins, or during or after the run, where it has no
    // effect.
    x->Cancel();
    // Await may return before the callback has run, because waiters are woken first. The extra
    // task that follows gives the worker time to get past x, so that completions can be checked
    // and the locals may go.
    const Value v = x->Await();
    // Everything submitted before this one has been through the worker.
    sched_->RunWithPriority(kPriorityLow, []() -> Value { return {}; })->Await();
    if (x->Status() == FutureCanceled) {
      ++canceled;
      ASSERT_EQ(ran.load(), 0);
      ASSERT_FALSE(v.has_value());
    } else {
      ++done;
      ASSERT_EQ(x->Status(), FutureDone);
      ASSERT_EQ(ran.load(), 1);
      ASSERT_EQ(std::any_cast<int>(v), 1);
    }
    // Whoever wins, the callback runs exactly once.
    ASSERT_EQ(completions.load(), 1);
  }
  EXPECT_EQ(canceled + done, 2000);
  // The split depends on timing and differs between runs; only the sum is fixed.
  std::printf("cancel won %d times, start won %d times\n", canceled, done);
}

}  // namespace
}  // namespace scheduler
