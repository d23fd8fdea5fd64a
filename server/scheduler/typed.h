// Typed submission: a task's value keeps its C++ type from submission to
// completion, and the one cast back from the scheduler's untyped Value lives
// here. A task that never produced its value (cancelled before it ran, or
// its function threw) completes with nullopt, so a continuation always runs
// and always learns that the work did not happen.
//
// Thread safety: as Future.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "scheduler/scheduler.h"

namespace scheduler {

// The value type of a task whose function returns R; void becomes monostate.
template <class R>
using ValueType = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

// The task's value when it finished with one of type T, else nullopt.
template <class T>
std::optional<T> ValueOf(FutureStatus status, const Value& value) {
  if (status != FutureDone) return std::nullopt;
  if (const T* typed = std::any_cast<T>(&value)) return *typed;
  return std::nullopt;
}

template <class T>
class TypedFuture {
 public:
  explicit TypedFuture(std::shared_ptr<Future> future) : future_(std::move(future)) {}

  // Waits for the end of the task; nullopt as described above.
  std::optional<T> Await() {
    Value value = future_->Await();
    return ValueOf<T>(future_->Status(), value);
  }
  // Calls fn exactly once, as Future::Then; fn must not block.
  void Then(std::function<void(std::optional<T>)> fn) {
    future_->Then([fn = std::move(fn)](FutureStatus status, const Value& value) {
      fn(ValueOf<T>(status, value));
    });
  }
  Future& future() { return *future_; }

 private:
  std::shared_ptr<Future> future_;
};

// Submits fn at the given priority; its return value becomes the typed
// result.
template <class F>
auto Submit(Scheduler& s, int priority, F fn) -> TypedFuture<ValueType<std::invoke_result_t<F&>>> {
  using R = std::invoke_result_t<F&>;
  using T = ValueType<R>;
  std::shared_ptr<Future> future =
      s.RunWithPriority(priority, [fn = std::move(fn)]() mutable -> Value {
        if constexpr (std::is_void_v<R>) {
          fn();
          return T{};
        } else {
          return T(fn());
        }
      });
  return TypedFuture<T>(std::move(future));
}

}  // namespace scheduler
