#include "timer/timer.h"

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "timer/timer_thread.h"

namespace timer {
namespace {

// A clock set to expire once. Whoever claims it first, the expiry or the
// stop, decides whether f runs; the loser does nothing.
struct OneShot {
  explicit OneShot(boost::asio::io_context& io) : clock(io) {}

  boost::asio::steady_timer clock;  // used on the timer thread once armed
  std::atomic<bool> claimed{false};
  Func f;  // touched only by the claimer
};

// A repeating timer: one current one-shot at a time, replaced by the next
// before each run of f.
struct Repeating {
  Repeating(common::Duration interval, Func f)
      : interval(interval), f(std::make_shared<const Func>(std::move(f))) {}

  const common::Duration interval;  // not positive: no next firing
  std::mutex mu;
  bool stopped = false;           // guarded by mu
  StopFunc current;               // guarded by mu
  std::shared_ptr<const Func> f;  // guarded by mu; dropped at the stop
};

// Runs f if the timer is still going; the caller decides about the next one.
void RunIfGoing(const std::shared_ptr<Repeating>& r, bool schedule_next);

void Fire(const std::shared_ptr<Repeating>& r) { RunIfGoing(r, true); }

void RunIfGoing(const std::shared_ptr<Repeating>& r, bool schedule_next) {
  std::shared_ptr<const Func> f;
  {
    std::lock_guard lock(r->mu);
    if (r->stopped) return;
    if (schedule_next) {
      // The next firing is armed before f runs, so that starts stay one
      // interval apart whatever f's running time.
      r->current = r->interval > 0 ? Once(r->interval, [r] { Fire(r); }) : StopFunc();
    }
    f = r->f;
  }
  (*f)();
}

StopFunc StopOf(std::shared_ptr<Repeating> r) {
  return [r = std::move(r)] {
    StopFunc current;
    std::shared_ptr<const Func> f;
    {
      std::lock_guard lock(r->mu);
      if (r->stopped) return;
      r->stopped = true;
      current = std::move(r->current);
      f = std::move(r->f);
    }
    if (current) current();
  };
}

// The repeating timer whose first firing comes after first_delay; with
// run_now, f also runs at once on the timer thread.
StopFunc StartRepeating(common::Duration first_delay, common::Duration interval, Func f,
                        bool run_now) {
  auto r = std::make_shared<Repeating>(interval, std::move(f));
  // Held while the first one-shot is stored: a firing that comes at once
  // must find it in place, or its successor would be overwritten.
  std::lock_guard lock(r->mu);
  r->current = Once(first_delay, [r] { Fire(r); });
  if (run_now) boost::asio::post(TimerContext(), [r] { RunIfGoing(r, false); });
  return StopOf(r);
}

}  // namespace

StopFunc Once(common::Duration d, Func f) {
  boost::asio::io_context& io = TimerContext();
  auto shot = std::make_shared<OneShot>(io);
  shot->f = std::move(f);
  shot->clock.expires_after(std::chrono::nanoseconds(d > 0 ? d : 0));
  shot->clock.async_wait([shot](const boost::system::error_code&) {
    if (shot->claimed.exchange(true)) return;  // stopped first
    Func f = std::move(shot->f);
    f();
  });
  return [shot, &io] {
    if (shot->claimed.exchange(true)) return;  // fired, or stopped before
    shot->f = nullptr;
    // The clock belongs to the timer thread; its cancel frees the wait now
    // rather than at the expiry.
    boost::asio::post(io, [shot] { shot->clock.cancel(); });
  };
}

StopFunc OnceAt(common::Time at, Func f) {
  const common::Time now = common::Time::Now();
  if (at < now) return StopFunc();
  return Once(common::Sub(at, now), std::move(f));
}

StopFunc RunAtAndRepeat(common::Time at, common::Duration d, Func f) {
  const common::Time now = common::Time::Now();
  if (at < now) return StopFunc();
  return StartRepeating(common::Sub(at, now), d, std::move(f), false);
}

StopFunc Repeated(common::Duration d, Func f) {
  if (d <= 0) return StopFunc();
  return StartRepeating(d, d, std::move(f), false);
}

StopFunc RunAndRepeat(common::Duration d, Func f) {
  if (d <= 0) return StopFunc();
  return StartRepeating(d, d, std::move(f), true);
}

}  // namespace timer
