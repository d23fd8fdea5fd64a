// The one implementation of Scheduler: a waiting list ordered by priority
// (first in, first out within one priority) drained by a fixed number of
// long-lived worker threads (one unless set otherwise), each running one
// task function at a time. Every worker that comes free takes the front of
// the waiting list, so with all workers busy a later high-priority task
// still starts before earlier low-priority ones; with one worker, task
// functions never overlap.
//
// A task submitted while a worker is idle (and nothing waits) is claimed
// for one at once ("Запуск напрямую"): no later submission, whatever its
// priority, runs before it. Otherwise the task joins the waiting list
// ("Добавлено в очередь"); a cancelled task is dropped when it reaches the
// front ("Отменена"). Workers never block on anything but their queue.
//
// Thread safety: every member may be called from any thread; SetWorkers
// and WatchTasks only before the first Start. Stop and the destructor must
// not be called from one of this scheduler's tasks (a Stop from a task
// waits for the other workers and only asks its own to end after it).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
  // The number of workers (at least one) that Start runs; before the first
  // Start only.
  void SetWorkers(size_t n);

 private:
  // A worker's loop; it ends when generation_ moves past `generation`.
  void Work(uint64_t generation);
  // True when a worker may take a task now.
  bool Ready() const;

  const std::shared_ptr<const logger::Logger> log_;
  // Set before Start, read by the workers only.
  std::function<void(const TaskTimes&)> watch_;

  mutable std::mutex mu_;
  std::condition_variable wake_;
  // Waiting tasks by priority, the largest first; each deque in order of
  // submission. Empty deques are removed.
  std::map<int, std::deque<std::shared_ptr<DefaultTask>>, std::greater<int>> waiting_;
  // Started by their submission, not yet taken; never more than the idle
  // workers, and taken before any waiting task.
  std::deque<std::shared_ptr<DefaultTask>> claimed_;
  size_t size_ = 1;                   // task functions that may run at once
  size_t running_ = 0;                // task functions running, of any generation
  bool started_ = false;              // workers of the current generation exist
  uint64_t generation_ = 0;           // moves on at every Stop
  int alive_ = 0;                     // worker threads still alive, of any generation
  std::vector<std::thread> workers_;  // of the current generation
};

}  // namespace scheduler
