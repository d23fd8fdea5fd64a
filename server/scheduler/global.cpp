/*
 * Creates schedulers, either owned by the caller or as one process-wide instance built on first
 * use, and offers short forms for submitting at the two usual priorities. Tasks given to the
 * global scheduler before Start wait in its queue.
 */
#include <utility>

#include "logger/logger.h"
#include "scheduler/default_scheduler.h"
#include "scheduler/scheduler.h"

namespace scheduler {

std::unique_ptr<Scheduler> NewDefault() { return NewDefault(logger::Logger("Scheduler")); }

std::unique_ptr<Scheduler> NewDefault(const logger::Logger& log, size_t workers) {
  auto s = std::make_unique<DefaultScheduler>(log);
  // Must precede Start, which creates this many threads; 0 is raised to 1.
  s->SetWorkers(workers);
  return s;
}

namespace {

DefaultScheduler& GlobalDefault() {
  // Never destroyed: tasks and their submitters may still use it while the
  // process ends.
  static DefaultScheduler* global = new DefaultScheduler(logger::Logger("Scheduler"));
  return *global;
}

}  // namespace

Scheduler& Global() { return GlobalDefault(); }

std::shared_ptr<Future> SchedulerHigh(Scheduler& s, Task task) {
  return s.RunWithPriority(kPriorityHigh, std::move(task));
}

std::shared_ptr<Future> SchedulerLow(Scheduler& s, Task task) {
  return s.RunWithPriority(kPriorityLow, std::move(task));
}

std::shared_ptr<Future> Low(Task task) { return SchedulerLow(Global(), std::move(task)); }

void Start(size_t workers) {
  // The size is set first because Start reads it when creating the threads.
  GlobalDefault().SetWorkers(workers);
  GlobalDefault().Start();
}

}  // namespace scheduler
