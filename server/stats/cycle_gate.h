// Admission of request cycles. A cycle's storage work (the terminal
// re-read and the five newest-record look-ups) is a low-priority task;
// queueing one per terminal of a fleet that connects at once would put
// thousands of them ahead of the records being stored. The gate keeps at
// most `limit` cycles in flight (submitted and not yet finished); a cycle
// that comes due while the bound is reached is deferred, never dropped: it
// waits in arrival order and starts as soon as a cycle in flight finishes.
//
// Thread safety: every member may be called from any thread; the start
// functions run on the thread of Admit or Finished, without the lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace stats {

class CycleGate {
 public:
  // Starts a cycle: true when it submitted its storage work (Finished must
  // then follow once that work is done); false when there is nothing to do
  // any more (its call has ended).
  using Start = std::function<bool()>;

  struct Counts {
    uint64_t due = 0;       // cycles admitted
    uint64_t run = 0;       // cycles started
    uint64_t deferred = 0;  // cycles that had to wait for a free place
  };

  explicit CycleGate(size_t limit) : limit_(limit) {}

  // A cycle is due: starts it now or, when `limit` are in flight, later.
  void Admit(Start start);
  // A started cycle's storage work has finished; the next waiting starts.
  void Finished();
  Counts counts() const;
  // Cycles waiting for a place.
  size_t Waiting() const;

 private:
  // Starts waiting cycles while places are free; one thread at a time does
  // it, so that cycles finishing at once do not recurse into each other.
  void Drain(std::unique_lock<std::mutex>& lock);

  const size_t limit_;
  mutable std::mutex mu_;
  std::deque<Start> waiting_;  // guarded by mu_
  size_t in_flight_ = 0;       // guarded by mu_
  bool draining_ = false;      // guarded by mu_
  Counts counts_;              // guarded by mu_
};

}  // namespace stats
