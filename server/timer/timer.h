// One-shot and repeating timers. Each call schedules a function and returns
// a stop function; the function runs on the timer package's own thread,
// never on the caller's. Functions must not block: work that has to wait
// (storage) is submitted to the scheduler and continued in a callback.
//
// Where an operation schedules nothing it returns an empty StopFunc, which
// the caller must not call. A dropped StopFunc does not stop its timer. An
// exception escaping f is dropped; the timer thread goes on.
//
// Thread safety: all calls, stop functions included, may be made from any
// thread; a stop racing with a firing still prevents every later run.
#pragma once

#include <functional>

#include "common/time.h"

namespace timer {

using Func = std::function<void()>;
// Stops the timer; calling it again, or after a one-shot fired, does nothing.
using StopFunc = std::function<void()>;

// f after d (d <= 0: at once, on the timer thread).
StopFunc Once(common::Duration d, Func f);
// f at the point in time; empty when it has already passed.
StopFunc OnceAt(common::Time at, Func f);
// f at the point in time, then every d after each run's start (d not
// positive: once only); empty when at has passed.
StopFunc RunAtAndRepeat(common::Time at, common::Duration d, Func f);
// f every d, the first d from now; empty when d is not positive.
StopFunc Repeated(common::Duration d, Func f);
// f at once, then every d; empty (and f never runs) when d is not positive.
StopFunc RunAndRepeat(common::Duration d, Func f);

}  // namespace timer
