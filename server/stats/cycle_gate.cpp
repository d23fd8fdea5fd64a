#include "stats/cycle_gate.h"

#include <utility>

namespace stats {

void CycleGate::Admit(Start start) {
  std::unique_lock lock(mu_);
  ++counts_.due;
  if (in_flight_ >= limit_) ++counts_.deferred;
  waiting_.push_back(std::move(start));
  Drain(lock);
}

void CycleGate::Finished() {
  std::unique_lock lock(mu_);
  --in_flight_;
  Drain(lock);
}

void CycleGate::Drain(std::unique_lock<std::mutex>& lock) {
  // A drain running on another thread (or further up this one) sees the
  // change at its next turn.
  if (draining_) return;
  draining_ = true;
  while (in_flight_ < limit_ && !waiting_.empty()) {
    Start start = std::move(waiting_.front());
    waiting_.pop_front();
    ++in_flight_;
    lock.unlock();
    const bool started = start();
    lock.lock();
    if (started) {
      ++counts_.run;
    } else {
      --in_flight_;
    }
  }
  draining_ = false;
}

CycleGate::Counts CycleGate::counts() const {
  std::lock_guard lock(mu_);
  return counts_;
}

size_t CycleGate::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_.size();
}

}  // namespace stats
