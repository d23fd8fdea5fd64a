/*
 * Drives the scheduler through its public interface and checks run order, status changes,
 * cancellation, stopping, restarting and overlap between workers. The recurring pattern is to
 * occupy a worker with Block, submit tasks that then have to queue, inspect them while they wait,
 * and open the latch. Await comes before the checks on results, because the plain vectors the
 * tasks write to have no lock and are read only after those tasks have ended. The log is a second
 * witness: EventsOf shows whether a task passed through the queue or went straight to an idle
 * worker. The last test uses the process-wide scheduler instead of the fixture's.
 */
#include "scheduler/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <latch>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "scheduler/test_support.h"

namespace scheduler {
namespace {

using namespace std::chrono_literals;

using SchedulerTest = SchedulerFixture;

// The trace of a task that had to wait: queued, started, finished. A task that finds a worker idle
// has a direct-start event in place of the first one, so comparing with this list also proves that
// the task really queued.
const std::vector<std::string> kQueuedRun = {"Добавлено в очередь", "Запуск", "Завершена"};

TEST_F(SchedulerTest, WaitingTasksRunByPriorityThenArrival) {
  sched_->Start();
  std::latch release(1);
  // Block returns only once its task is running, so the single worker is taken and the five
  // submissions below cannot start early.
  auto blocker = Block(release);
  std::vector<std::string> order;  // written by the worker only
  auto submit = [&](int pri, std::string name) { return SubmitNamed(pri, name, &order); };
  std::vector<std::shared_ptr<Future>> futures = {
      submit(kPriorityLow, "low 1"),   submit(kPriorityLow, "low 2"),
      submit(kPriorityHigh, "high 1"), submit(0, "middle"),
      submit(kPriorityHigh, "high 2"),
  };
  for (const auto& f : futures) EXPECT_EQ(f->Status(), FuturePending);
  release.count_down();
  for (const auto& f : futures) f->Await();
  // Priorities run 100, 0, -100, and equal ones keep their arrival order: "high 1" was submitted
  // third and still runs first, while "low 1" came first and runs fourth.
  EXPECT_EQ(order, (std::vector<std::string>{"high 1", "high 2", "middle", "low 1", "low 2"}));
  // A second Await on a finished task returns its value again; index 3 is the task submitted as
  // "middle".
  EXPECT_EQ(std::any_cast<std::string>(futures[3]->Await()), "middle");
  for (const auto& f : futures) EXPECT_EQ(EventsOf(f), kQueuedRun);
  EXPECT_EQ(std::any_cast<int>(blocker->Await()), 42);
}

TEST_F(SchedulerTest, WaitingDepthsAndTaskTimesAreReported) {
  std::mutex mu;
  std::vector<TaskTimes> times;  // guarded by mu
  // The watcher has to be set before Start. It locks because it runs on the worker while the
  // vector belongs to the test's thread.
  sched_->WatchTasks([&](const TaskTimes& t) {
    std::lock_guard lock(mu);
    times.push_back(t);
  });
  sched_->Start();
  std::latch release(1);
  auto blocker = Block(release);
  auto high = sched_->RunWithPriority(kPriorityHigh, []() -> Value { return {}; });
  auto low1 = sched_->RunWithPriority(kPriorityLow, []() -> Value { return {}; });
  auto low2 = sched_->RunWithPriority(kPriorityLow, []() -> Value {
    std::this_thread::sleep_for(20ms);
    return {};
  });
  // The blocker has already started, so it is not counted as waiting.
  EXPECT_EQ(sched_->Waiting(), (std::map<int, size_t>{{kPriorityHigh, 1}, {kPriorityLow, 2}}));
  // The blocker is running and the high task is queued throughout this sleep, which gives both the
  // blocker's run time and the high task's waiting time a lower bound of 30 ms.
  std::this_thread::sleep_for(30ms);
  release.count_down();
  // low2 has the lowest priority and arrived last, so with one worker its end implies that the
  // other three have ended too.
  low2->Await();
  EXPECT_TRUE(sched_->Waiting().empty());
  // The watcher runs before the completion callbacks, so all four are in.
  std::lock_guard lock(mu);
  // Entries are in run order: 0 is the blocker, 1 the high task, 2 low1 and 3 low2, the one that
  // sleeps for 20 ms.
  ASSERT_EQ(times.size(), 4u);
  EXPECT_EQ(times[1].priority, kPriorityHigh);
  EXPECT_GE(times[1].waited, 30ms);  // behind the blocker
  EXPECT_EQ(times[3].priority, kPriorityLow);
  EXPECT_GE(times[3].ran, 20ms);
  EXPECT_GE(times[0].ran, 30ms);
}

TEST_F(SchedulerTest, SubmissionToAnIdleSchedulerStartsAtOnce) {
  sched_->Start();
  auto f = sched_->RunWithPriority(kPriorityHigh, []() -> Value { return 5; });
  EXPECT_EQ(std::any_cast<int>(f->Await()), 5);
  EXPECT_EQ(f->Status(), FutureDone);
  EXPECT_EQ(EventsOf(f), (std::vector<std::string>{"Запуск напрямую", "Запуск", "Завершена"}));
  EXPECT_NE(Log().find(" - TRACE - Scheduler - Задача " + Id(f) + " (pri=100): Запуск напрямую\n"),
            std::string::npos)
      << Log();
}

TEST_F(SchedulerTest, DirectStartIsNotOvertaken) {
  sched_->Start();
  // The first task goes to the worker, and the second, though of higher priority, must not slip in
  // before it. The window is short and depends on thread timing, hence the many rounds.
  for (int i = 0; i < 200; ++i) {
    std::vector<int> order;
    auto first = sched_->RunWithPriority(kPriorityLow, [&]() -> Value {
      order.push_back(1);
      return {};
    });
    auto second = sched_->RunWithPriority(kPriorityHigh, [&]() -> Value {
      order.push_back(2);
      return {};
    });
    // Both tasks hold references to this round's vector, so both must end before the round does.
    second->Await();
    first->Await();
    ASSERT_EQ(order, (std::vector<int>{1, 2})) << "round " << i;
  }
}

TEST_F(SchedulerTest, CancelledWaitingTaskNeverRuns) {
  sched_->Start();
  std::latch release(1);
  auto blocker = Block(release);
  std::atomic<bool> ran{false};
  auto x = sched_->RunWithPriority(kPriorityHigh, [&]() -> Value {
    ran = true;
    return 1;
  });
  x->Cancel();
  EXPECT_EQ(x->Status(), FutureCanceled);
  EXPECT_FALSE(x->Await().has_value());  // at once: the blocker still runs
  EXPECT_EQ(blocker->Status(), FutureRunning);

  release.count_down();
  // This low task is submitted after x and ranks below it. Once it has run, the worker has passed
  // the point where x would have run if it were still queued.
  sched_->RunWithPriority(kPriorityLow, []() -> Value { return {}; })->Await();
  EXPECT_FALSE(ran);
  EXPECT_EQ(x->Status(), FutureCanceled);
  EXPECT_EQ(EventsOf(x), (std::vector<std::string>{"Добавлено в очередь", "Отменена"}));
}

TEST_F(SchedulerTest, CancelOfAStartedOrFinishedTaskDoesNothing) {
  sched_->Start();
  std::latch release(1);
  auto running = Block(release);
  running->Cancel();
  EXPECT_EQ(running->Status(), FutureRunning);
  release.count_down();
  EXPECT_EQ(std::any_cast<int>(running->Await()), 42);
  running->Cancel();
  EXPECT_EQ(running->Status(), FutureDone);
  EXPECT_EQ(std::any_cast<int>(running->Get()), 42);
}

TEST_F(SchedulerTest, SubmissionsBeforeStartWaitThenRunByPriority) {
  std::vector<std::string> order;
  auto submit = [&](int pri, std::string name) { return SubmitNamed(pri, name, &order); };
  // Never blocks, although nothing runs yet.
  auto a = submit(kPriorityLow, "a");
  auto b = submit(kPriorityHigh, "b");
  auto c = submit(kPriorityLow, "c");
  // Gives a task that wrongly started time to show itself before the statuses are checked.
  std::this_thread::sleep_for(30ms);
  for (const auto& f : {a, b, c}) EXPECT_EQ(f->Status(), FuturePending);

  sched_->Start();
  for (const auto& f : {a, b, c}) f->Await();
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c"}));
  for (const auto& f : {a, b, c}) EXPECT_EQ(EventsOf(f), kQueuedRun);
}

TEST_F(SchedulerTest, StopKeepsWaitingTasksUntilTheNextStart) {
  sched_->Start();
  std::latch release(1);
  auto blocker = Block(release);
  auto waiting = sched_->RunWithPriority(kPriorityLow, []() -> Value { return 1; });
  // Stop waits for the blocker, and the blocker waits for a latch that this thread opens. Calling
  // Stop here directly would hang.
  std::thread stopper([&] { sched_->Stop(); });  // returns after the running task
  // Lets Stop begin before the blocker ends; otherwise the worker could go on to the waiting task
  // first.
  std::this_thread::sleep_for(20ms);
  release.count_down();
  stopper.join();
  EXPECT_EQ(blocker->Status(), FutureDone);

  auto later = sched_->RunWithPriority(kPriorityHigh, []() -> Value { return 2; });
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(waiting->Status(), FuturePending);
  EXPECT_EQ(later->Status(), FuturePending);

  sched_->Start();
  EXPECT_EQ(std::any_cast<int>(waiting->Await()), 1);
  EXPECT_EQ(std::any_cast<int>(later->Await()), 2);
}

TEST_F(SchedulerTest, DestroyingCancelsTheWaitingTasks) {
  sched_->Start();
  std::latch release(1);
  auto blocker = Block(release);
  auto waiting = sched_->RunWithPriority(kPriorityLow, []() -> Value { return 1; });
  // Destruction also waits for the running task, so it needs its own thread for the same reason as
  // Stop. The futures are shared and remain usable after the scheduler is gone.
  std::thread destroyer([&] { sched_.reset(); });
  std::this_thread::sleep_for(20ms);
  release.count_down();
  destroyer.join();
  EXPECT_EQ(blocker->Status(), FutureDone);
  EXPECT_EQ(waiting->Status(), FutureCanceled);
  EXPECT_FALSE(waiting->Await().has_value());
}

TEST_F(SchedulerTest, ExceptionInATaskFinishesItEmptyAndTheWorkerGoesOn) {
  sched_->Start();
  auto failing =
      sched_->RunWithPriority(kPriorityHigh, []() -> Value { throw std::runtime_error("boom"); });
  EXPECT_FALSE(failing->Await().has_value());
  // A throwing function counts as finished, not cancelled; only the empty value tells it from a
  // normal result.
  EXPECT_EQ(failing->Status(), FutureDone);
  auto next = sched_->RunWithPriority(kPriorityHigh, []() -> Value { return 3; });
  EXPECT_EQ(std::any_cast<int>(next->Await()), 3);
  EXPECT_NE(Log().find(" - ERROR - Scheduler - Задача " + Id(failing) +
                       " (pri=100): исключение в функции задачи: boom\n"),
            std::string::npos)
      << Log();
  EXPECT_EQ(EventsOf(failing).back(), "Завершена");
}

// Up to as many task functions overlap as there are workers, never more,
// and every submitter gets its own task's value.
TEST_F(SchedulerTest, ManyThreadsSubmitting) {
  constexpr int kThreads = 8;
  constexpr int kTasksEach = 300;
  for (const size_t workers : {1u, 3u}) {
    SCOPED_TRACE(workers);
    // Replaces the scheduler, so each round begins with a fresh one that has not been started.
    UseWorkers(workers);
    sched_->Start();
    std::atomic<int> in_flight{0};
    std::atomic<int> most{0};
    std::atomic<int> runs{0};
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int i = 0; i < kTasksEach; ++i) {
          // One task in three is high. Adding t shifts the pattern between threads, so they do not
          // all submit the same priority in step.
          const int pri = (i + t) % 3 == 0 ? kPriorityHigh : kPriorityLow;
          auto f = sched_->RunWithPriority(pri, [&, i]() -> Value {
            const int now = in_flight.fetch_add(1) + 1;
            // Raises the maximum without a lock. A failed exchange reloads seen: with now 3 and
            // seen 1, if another worker stores 2 first, seen becomes 2 and the loop tries again;
            // it ends once seen is at least now.
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            runs.fetch_add(1);
            in_flight.fetch_sub(1);
            return i;
          });
          EXPECT_EQ(std::any_cast<int>(f->Await()), i);
        }
      });
    }
    for (auto& th : threads) th.join();
    // Only an upper bound: whether the tasks ever fill all workers at once depends on timing.
    EXPECT_LE(most.load(), static_cast<int>(workers));
    EXPECT_EQ(runs.load(), kThreads * kTasksEach);
  }
}

// ---- Several workers ----

TEST_F(SchedulerTest, SeveralWorkersRunAsManyTasksAtOnceAndTheNextWaits) {
  UseWorkers(3);
  sched_->Start();
  std::latch release(1);
  std::atomic<int> in_flight{0};
  std::vector<std::shared_ptr<Future>> futures;
  for (int i = 0; i < 4; ++i) {
    futures.push_back(sched_->RunWithPriority(kPriorityLow, [&, i]() -> Value {
      in_flight.fetch_add(1);
      release.wait();
      return i;
    }));
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // The deadline turns a missing worker into a failed check below instead of an endless wait.
  while (in_flight.load() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  // Three tasks are held by now; the pause gives a fourth the chance to start if the limit were
  // not kept.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(in_flight.load(), 3);
  EXPECT_EQ(futures[3]->Status(), FuturePending);
  release.count_down();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(std::any_cast<int>(futures[i]->Await()), i);
  // Each of the first three found a worker idle.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(EventsOf(futures[i]),
              (std::vector<std::string>{"Запуск напрямую", "Запуск", "Завершена"}));
  }
  EXPECT_EQ(EventsOf(futures[3]), kQueuedRun);
}

// Two workers, each held by a task until its latch opens.
class TwoBusyWorkersTest : public SchedulerFixture {
 protected:
  // Each Block returns with its task running, so the two tasks sit on different workers and
  // anything submitted by a test has to queue.
  void SetUp() override {
    UseWorkers(2);
    sched_->Start();
    first_ = Block(release_first_);
    second_ = Block(release_second_);
  }
  void TearDown() override {
    // A failed check must not leave a worker held.
    for (std::latch* l : {&release_first_, &release_second_}) {
      // Counting an open latch down again is undefined, so latches the test has already opened are
      // skipped. This runs before the fixture's destructor, which would otherwise wait forever for
      // a held task.
      if (!l->try_wait()) l->count_down();
    }
  }

  std::latch release_first_{1}, release_second_{1};
  std::shared_ptr<Future> first_, second_;
};

TEST_F(TwoBusyWorkersTest, AFreedWorkerTakesTheHighestPriorityFirst) {
  std::vector<std::string> order;  // written by the first worker only
  auto submit = [&](int pri, std::string name) { return SubmitNamed(pri, name, &order); };
  auto low1 = submit(kPriorityLow, "low 1");
  auto low2 = submit(kPriorityLow, "low 2");
  auto high = submit(kPriorityHigh, "high");
  // One worker comes free; the other still holds its task.
  release_first_.count_down();
  for (const auto& f : {low1, low2, high}) f->Await();
  // Just one worker is free, so the three tasks run one after another and the order is exact.
  EXPECT_EQ(order, (std::vector<std::string>{"high", "low 1", "low 2"}));
  EXPECT_EQ(second_->Status(), FutureRunning);
  for (const auto& f : {low1, low2, high}) EXPECT_EQ(EventsOf(f), kQueuedRun);
  release_second_.count_down();
  EXPECT_EQ(std::any_cast<int>(second_->Await()), 42);
}

TEST_F(TwoBusyWorkersTest, StopWaitsForEveryWorkerAndStartRunsThemAgain) {
  auto waiting = sched_->RunWithPriority(kPriorityLow, []() -> Value { return 1; });
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    sched_->Stop();
    stopped = true;
  });
  std::this_thread::sleep_for(20ms);  // the Stop has begun
  release_first_.count_down();
  EXPECT_EQ(std::any_cast<int>(first_->Await()), 42);
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(stopped);  // the second worker still runs its task
  // The first worker became free after Stop had begun, so it must leave this task in the queue.
  EXPECT_EQ(waiting->Status(), FuturePending);
  release_second_.count_down();
  stopper.join();
  EXPECT_EQ(second_->Status(), FutureDone);
  EXPECT_EQ(waiting->Status(), FuturePending);

  // Started again, both workers are back: two tasks run at once.
  sched_->Start();
  EXPECT_EQ(std::any_cast<int>(waiting->Await()), 1);
  std::latch release_again(1);
  auto held = Block(release_again);
  auto beside = sched_->RunWithPriority(kPriorityHigh, []() -> Value { return 2; });
  // Returns only if a second worker exists: held keeps the other one until its latch opens further
  // down.
  EXPECT_EQ(std::any_cast<int>(beside->Await()), 2);
  EXPECT_EQ(held->Status(), FutureRunning);
  release_again.count_down();
  held->Await();
}

TEST(GlobalSchedulerTest, PackageFunctionsUseTheGlobalScheduler) {
  ::setenv("LOG_FILE", "/dev/null", 0);  // the process logger: keep the build tree clean
  std::vector<std::string> order;
  auto record = [&order](std::string name) {
    return [&order, name]() -> Value {
      order.push_back(name);
      return name;
    };
  };
  // Not started yet: everything waits.
  auto low = Low(record("low"));
  auto also_low = SchedulerLow(Global(), record("also low"));
  auto high = SchedulerHigh(Global(), record("high"));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(low->Status(), FuturePending);
  // The checks above need a global scheduler that nothing in the process has started before. The
  // default of one worker makes the run order exact and lets the tasks share the vector without a
  // lock.
  Start();
  for (const auto& f : {low, also_low, high}) f->Await();
  // Low and SchedulerLow(Global(), ...) feed the same queue, so their tasks keep submission order
  // behind the high one.
  EXPECT_EQ(order, (std::vector<std::string>{"high", "low", "also low"}));
  EXPECT_EQ(&Global(), &Global());
}

}  // namespace
}  // namespace scheduler
