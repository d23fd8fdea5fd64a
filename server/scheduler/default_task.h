// The one implementation of Future: a task of the default scheduler.
//
// Status moves Pending -> Running -> Done or Pending -> Canceled, each step
// one compare-and-set, so that a Cancel racing with the start has exactly
// one winner. The result is written once, before Done becomes visible, and
// is read-only afterwards. Waiters (Await) and completion callbacks (Then)
// are released by the thread that finishes or cancels the task.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "logger/logger.h"
#include "scheduler/scheduler.h"

namespace scheduler {

class DefaultTask final : public Future {
 public:
  using Callback = std::function<void(FutureStatus, const Value&)>;

  DefaultTask(int priority, Task fn, std::shared_ptr<const logger::Logger> log);

  Value Await() override;
  void Cancel() override;
  FutureStatus Status() const override { return status_.load(); }
  Value Get() const override;
  void Then(Callback fn) override;

  int priority() const { return priority_; }
  std::chrono::steady_clock::time_point submitted() const { return submitted_; }

  // Pending -> Running; false when the task was cancelled first.
  bool TryStart();

  // Calls the function of a started task on the calling thread and returns
  // its value. An exception escaping the function is logged, and the value
  // is then empty.
  Value Run();

  // Running -> Done with the value; releases the waiters and runs the
  // completion callbacks on the calling thread. An exception escaping a
  // callback is logged and the other callbacks still run.
  void Finish(Value value);

  // Logs "Задача <address> (pri=<priority>): <event>" at trace level.
  void Trace(const char* event) const;

 private:
  // Releases the waiters and runs the callbacks after a final transition.
  void Notify(FutureStatus final_status);

  const int priority_;
  const std::chrono::steady_clock::time_point submitted_ = std::chrono::steady_clock::now();
  const std::shared_ptr<const logger::Logger> log_;
  std::atomic<FutureStatus> status_{FuturePending};

  mutable std::mutex mu_;
  std::condition_variable final_;
  Task fn_;                          // guarded by mu_; dropped once final
  Value result_;                     // guarded by mu_; read-only once final
  std::vector<Callback> callbacks_;  // guarded by mu_
};

}  // namespace scheduler
