/*
 * Carries one task from submission to its result. A worker calls TryStart, Run and Finish in that
 * order, while Cancel may compete with TryStart for the Pending status. Finish and a winning
 * Cancel both end in Notify, which wakes the waiters and then runs the callbacks.
 */
#include "scheduler/default_task.h"

#include <exception>
#include <string>
#include <utility>

namespace scheduler {
namespace {

bool IsFinal(FutureStatus s) { return s == FutureDone || s == FutureCanceled; }

// An exception_ptr gives no access to its message, so it is rethrown and caught by type.
std::string Describe(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "неизвестное исключение";
  }
}

}  // namespace

DefaultTask::DefaultTask(int priority, Task fn, std::shared_ptr<const logger::Logger> log)
    : priority_(priority), log_(std::move(log)), fn_(std::move(fn)) {}

Value DefaultTask::Await() {
  std::unique_lock lock(mu_);
  final_.wait(lock, [this] { return IsFinal(status_.load()); });
  return result_;
}

void DefaultTask::Cancel() {
  FutureStatus expected = FuturePending;
  // Fails once the task is running or final, so a late or repeated Cancel does nothing.
  if (!status_.compare_exchange_strong(expected, FutureCanceled)) return;
  Notify(FutureCanceled);
}

Value DefaultTask::Get() const {
  std::lock_guard lock(mu_);
  return result_;
}

void DefaultTask::Then(Callback fn) {
  FutureStatus s;
  {
    std::lock_guard lock(mu_);
    // Read under the lock that Notify takes to collect the callbacks: fn is either stored before
    // that, or sees the final status and runs here. It is never lost or run twice.
    s = status_.load();
    if (!IsFinal(s)) {
      callbacks_.push_back(std::move(fn));
      return;
    }
  }
  // Final: result_ no longer changes and may be read without the lock.
  fn(s, result_);
}

bool DefaultTask::TryStart() {
  FutureStatus expected = FuturePending;
  return status_.compare_exchange_strong(expected, FutureRunning);
}

Value DefaultTask::Run() {
  Trace("Запуск");
  Task fn;
  {
    std::lock_guard lock(mu_);
    // Moved out so that the function and its captures are destroyed when Run returns, before
    // Finish releases the waiters.
    fn = std::move(fn_);
  }
  Value value;
  try {
    value = fn();
  } catch (...) {
    log_->Errorf("Задача %d (pri=%d): исключение в функции задачи: %s",
                 static_cast<const void*>(this), priority_, Describe(std::current_exception()));
  }
  Trace("Завершена");
  return value;
}

void DefaultTask::Finish(Value value) {
  {
    std::lock_guard lock(mu_);
    result_ = std::move(value);
    status_.store(FutureDone);  // only the worker moves a Running task on
  }
  Notify(FutureDone);
}

void DefaultTask::Trace(const char* event) const {
  log_->Tracef("Задача %d (pri=%d): %s", static_cast<const void*>(this), priority_, event);
}

void DefaultTask::Notify(FutureStatus final_status) {
  std::vector<Callback> callbacks;
  Task dropped;
  {
    // Cancel changes the status without this lock. Taking it here, before notify_all, keeps a
    // waiter from missing the wake-up between its check and its sleep.
    std::lock_guard lock(mu_);
    callbacks.swap(callbacks_);
    // For a cancelled task the function is still here; it is destroyed at the end of Notify,
    // outside the lock, as its captures may run code of their own.
    dropped = std::move(fn_);
  }
  final_.notify_all();
  // Called without the lock, so a callback may use Get or Then on this same task.
  for (const Callback& cb : callbacks) {
    try {
      cb(final_status, result_);
    } catch (...) {
      log_->Errorf("Задача %d (pri=%d): исключение в обработчике завершения: %s",
                   static_cast<const void*>(this), priority_, Describe(std::current_exception()));
    }
  }
}

}  // namespace scheduler
