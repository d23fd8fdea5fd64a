// The one implementation of Scheduler: a waiting list ordered by priority
// (first in, first out within one priority) drained by one long-lived
// worker thread, which runs one task function at a time.
//
// A task submitted while the worker is idle is claimed for it at once
// ("Запуск напрямую"): no later submission, whatever its priority, runs
// before it. Otherwise the task joins the waiting list ("Добавлено в
// очередь"); a cancelled task is dropped when it reaches the front
// ("Отменена"). The worker itself never blocks on anything but its queue.
//
// Thread safety: every member may be called from any thread; Stop and the
// destructor must not be called from one of this scheduler's tasks (a Stop
// from a task only asks the worker to end after it).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "logger/logger.h"
#include "scheduler/default_task.h"
#include "scheduler/scheduler.h"

namespace scheduler {

class DefaultScheduler final : public Scheduler {
 public:
  explicit DefaultScheduler(logger::Logger log);
  ~DefaultScheduler() override;
  DefaultScheduler(const DefaultScheduler&) = delete;
  DefaultScheduler& operator=(const DefaultScheduler&) = delete;

  std::shared_ptr<Future> RunWithPriority(int priority, Task task) override;
  void Start() override;
  void Stop() override;
  std::map<int, size_t> Waiting() const override;
  void WatchTasks(std::function<void(const TaskTimes&)> fn) override { watch_ = std::move(fn); }

 private:
  // The worker's loop; it ends when generation_ moves past `generation`.
  void Work(uint64_t generation);
  // True when a worker may take a task now.
  bool Ready() const;

  const std::shared_ptr<const logger::Logger> log_;
  // Set before Start, read by the worker only.
  std::function<void(const TaskTimes&)> watch_;

  mutable std::mutex mu_;
  std::condition_variable wake_;
  // Waiting tasks by priority, the largest first; each deque in order of
  // submission. Empty deques are removed.
  std::map<int, std::deque<std::shared_ptr<DefaultTask>>, std::greater<int>> waiting_;
  std::shared_ptr<DefaultTask> claimed_;  // started by its submission, not yet taken
  bool busy_ = false;                     // a task function is running
  bool started_ = false;                  // a worker of the current generation exists
  uint64_t generation_ = 0;               // moves on at every Stop
  int workers_ = 0;                       // worker threads still alive
  std::thread worker_;
};

}  // namespace scheduler
