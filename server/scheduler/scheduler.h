// The process-wide priority scheduler: every storage operation runs as one
// of its tasks, the larger priority first and, within one priority, in order
// of submission. Its workers run that many tasks at once: one with store.db,
// so storage operations never overlap; several with a PostgreSQL storage,
// which takes concurrent calls (one connection each). A running task is
// never interrupted.
//
// Submitters get a Future. Threads that may block (tests, tools) call
// Await; I/O threads (HTTP sessions, gRPC reactors) must never block and
// use Then, whose callback runs once the task has finished or was cancelled.
//
// Thread safety: every function here may be called from any thread.
#pragma once

#include <any>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>

namespace logger {
class Logger;
}

namespace scheduler {

// A task's function; its value is passed through to the Future untouched.
// A function should report failures through its value: an exception that
// escapes it is logged at error level and the task finishes (Done) with an
// empty value.
using Value = std::any;
using Task = std::function<Value()>;

enum FutureStatus : int {
  FuturePending = 0,   // submitted, function not started
  FutureRunning = 1,   // function started
  FutureDone = 2,      // function returned; the result is set
  FutureCanceled = 3,  // cancelled before it started; the function never runs
};

constexpr int kPriorityHigh = 100;  // REST requests
constexpr int kPriorityLow = -100;  // collection work

class Future {
 public:
  virtual ~Future() = default;
  // Waits until Done (returns the function's value) or Canceled (returns an
  // empty value).
  virtual Value Await() = 0;
  // Pending -> Canceled; does nothing to a started, finished or cancelled task.
  virtual void Cancel() = 0;
  // The current status, without waiting.
  virtual FutureStatus Status() const = 0;
  // The value held now (empty until the function has returned).
  virtual Value Get() const = 0;
  // Calls fn exactly once with the final status and value: at once on the
  // calling thread when the task has already finished or was cancelled,
  // otherwise on the thread that finishes or cancels it. fn must not block.
  virtual void Then(std::function<void(FutureStatus, const Value&)> fn) = 0;
};

// How long one task waited to start and how long its function ran.
struct TaskTimes {
  int priority = 0;
  std::chrono::nanoseconds waited{0};
  std::chrono::nanoseconds ran{0};
};

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Queues the task; never blocks. Before Start (or after Stop) the task
  // waits in the queue until a dispatcher runs.
  virtual std::shared_ptr<Future> RunWithPriority(int priority, Task task) = 0;
  // Starts the dispatcher's workers. Called once.
  virtual void Start() = 0;
  // Ends the dispatcher after the running tasks and waits for its workers;
  // waiting tasks stay queued.
  virtual void Stop() = 0;
  // Tasks waiting to start now, by priority; priorities without any are
  // left out.
  virtual std::map<int, size_t> Waiting() const = 0;
  // fn receives the times of every task whose function ran, on the worker
  // that ran it (so possibly on several threads at once), before the task's
  // completion callbacks. Set once, before Start; fn must not block.
  virtual void WatchTasks(std::function<void(const TaskTimes&)> fn) = 0;
};

// A new scheduler with one worker whose dispatcher is not running yet; it
// logs under the prefix "Scheduler" (trace level: every task's way through
// the queue). Destroying it ends the dispatcher after the running tasks and
// cancels the tasks still waiting.
std::unique_ptr<Scheduler> NewDefault();
// The same, logging through the given logger, with that many workers
// (tests).
std::unique_ptr<Scheduler> NewDefault(const logger::Logger& log, size_t workers = 1);

// The process-wide scheduler; its dispatcher runs after Start().
Scheduler& Global();

std::shared_ptr<Future> SchedulerHigh(Scheduler& s, Task task);
std::shared_ptr<Future> SchedulerLow(Scheduler& s, Task task);
// Submits to Global() with kPriorityLow.
std::shared_ptr<Future> Low(Task task);
// Starts Global() with that many workers (at least one).
void Start(size_t workers = 1);

}  // namespace scheduler
