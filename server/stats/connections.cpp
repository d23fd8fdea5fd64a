/*
 * Keeps, under one mutex, what is known of terminals' streams: open calls, the state of the last
 * closed one, refused records, fast clocks and addresses that matched no terminal. A call enters
 * through Opened, is updated by Cycled and Received under the id it was given, and leaves through
 * Closed, which keeps its state for display. Updates for an id no longer open are ignored. The
 * reading methods return copies, so their callers hold no lock and no reference into the tables.
 */
#include "stats/connections.h"

#include <algorithm>
#include <utility>

namespace stats {

Connections::CallId Connections::Opened(int64_t cashid, const std::string& address,
                                        std::string peer, Ender end, std::vector<Ender>* older) {
  CallState state;
  state.opened = common::Time::Now();
  state.peer = std::move(peer);
  std::lock_guard lock(mu_);
  const CallId id = next_++;
  Calls& calls = terminals_[cashid];
  if (older != nullptr) {
    for (CallId before : calls.open) {
      // Collected before the new call is added, so it never receives its own ender. They are only
      // handed over: the caller runs them after the lock is released.
      if (const Ender& e = open_.at(before).end) older->push_back(e);
    }
  }
  open_.emplace(id, Open{cashid, std::move(state), std::move(end)});
  // online_ counts terminals and not calls, so it changes only when a terminal's first call opens
  // or its last one closes.
  if (calls.open.empty()) ++online_;
  calls.open.push_back(id);
  // The address now belongs to a terminal, so it leaves the unknown ones. The list node goes
  // first, while the map still holds its iterator.
  if (auto it = unknown_at_.find(address); it != unknown_at_.end()) {
    unknown_.erase(it->second);
    unknown_at_.erase(it);
  }
  return id;
}

void Connections::End(int64_t cashid, const common::Error& err) {
  std::vector<Ender> ends;
  {
    std::lock_guard lock(mu_);
    auto it = terminals_.find(cashid);
    if (it == terminals_.end()) return;
    for (CallId call : it->second.open) {
      if (const Ender& e = open_.at(call).end) ends.push_back(e);
    }
  }
  // Run on copies after the lock is released, so an ender that comes back into this class does not
  // wait for a mutex its own thread holds.
  for (const Ender& end : ends) end(err, [] {});
}

void Connections::Cycled(CallId call) {
  const common::Time now = common::Time::Now();
  std::lock_guard lock(mu_);
  auto it = open_.find(call);
  if (it == open_.end()) return;
  it->second.state.last_cycle = now;
  Calls& calls = terminals_[it->second.cashid];
  // The flag covers the current cycle and the one before. A record ahead in cycle 1 still counts
  // during cycle 2, and a second Cycled without another clears it.
  calls.ahead_before = calls.ahead;
  calls.ahead.reset();
}

void Connections::Received(CallId call, size_t kind) {
  const common::Time now = common::Time::Now();
  std::lock_guard lock(mu_);
  auto it = open_.find(call);
  if (it == open_.end() || kind >= db::kRecordKinds) return;
  CallState& state = it->second.state;
  state.last_record = now;
  ++state.received[kind];
}

void Connections::Closed(CallId call) {
  const common::Time now = common::Time::Now();
  std::lock_guard lock(mu_);
  auto it = open_.find(call);
  // A repeated Closed stops here, so online_ cannot be lowered twice for one call.
  if (it == open_.end()) return;
  const int64_t cashid = it->second.cashid;
  CallState state = std::move(it->second.state);
  open_.erase(it);
  state.closed = now;
  Calls& calls = terminals_[cashid];
  std::erase(calls.open, call);
  if (calls.open.empty()) --online_;
  calls.last = std::move(state);
}

uint64_t Connections::Unmatched(const std::string& address) {
  const common::Time now = common::Time::Now();
  const LogThrottle::Clock::time_point tick = LogThrottle::Clock::now();
  std::lock_guard lock(mu_);
  auto it = unknown_at_.find(address);
  if (it == unknown_at_.end()) {
    unknown_.push_front(Stranger{UnknownAddress{address, 0, now}, {}});
    it = unknown_at_.emplace(address, unknown_.begin()).first;
    // The list runs from the latest attempt to the oldest, so the back is dropped. Its map entry
    // is erased first, because the key is read from the node.
    if (unknown_.size() > kUnknownKept) {
      unknown_at_.erase(unknown_.back().shown.address);
      unknown_.pop_back();
    }
  } else {
    // Moves the node to the front without copying it, so the iterator kept in unknown_at_ stays
    // valid.
    unknown_.splice(unknown_.begin(), unknown_, it->second);
  }
  UnknownAddress& shown = it->second->shown;
  ++shown.attempts;
  shown.last = now;
  return it->second->log.Occurred(tick, kUnknownLogEvery);
}

bool Connections::Refused(int64_t cashid, size_t kind, std::string_view field,
                          std::string_view reason, std::optional<common::Duration> ahead) {
  std::lock_guard lock(mu_);
  ++refused_[RefusedKey{kind, field, reason}];
  if (!ahead) return false;
  Calls& calls = terminals_[cashid];
  // Read before the new value is written, so true is returned only for the first record ahead
  // within the two cycles.
  const bool flagged = calls.ahead || calls.ahead_before;
  // Keeps the greatest distance of the cycle: 11 minutes followed by an hour gives an hour, and
  // the reverse order gives the same.
  calls.ahead = std::max(calls.ahead.value_or(*ahead), *ahead);
  return !flagged;
}

// Takes no lock itself, so callers must hold mu_. The newest open call is shown, else the last
// closed one; a terminal with neither gives nullopt.
std::optional<CallState> Connections::ShownLocked(const Calls& calls) const {
  std::optional<CallState> shown =
      calls.open.empty() ? calls.last : open_.at(calls.open.back()).state;
  if (shown) shown->clock_ahead = calls.ahead ? calls.ahead : calls.ahead_before;
  return shown;
}

std::optional<CallState> Connections::Terminal(int64_t cashid) const {
  std::lock_guard lock(mu_);
  auto it = terminals_.find(cashid);
  if (it == terminals_.end()) return std::nullopt;
  return ShownLocked(it->second);
}

std::unordered_map<int64_t, CallState> Connections::Terminals() const {
  std::lock_guard lock(mu_);
  std::unordered_map<int64_t, CallState> out;
  out.reserve(terminals_.size());
  for (const auto& [cashid, calls] : terminals_) {
    if (std::optional<CallState> shown = ShownLocked(calls)) out.emplace(cashid, *shown);
  }
  return out;
}

std::vector<UnknownAddress> Connections::Unknown() const {
  std::lock_guard lock(mu_);
  std::vector<UnknownAddress> out;
  out.reserve(unknown_.size());
  for (const Stranger& u : unknown_) out.push_back(u.shown);
  return out;
}

size_t Connections::Online() const {
  std::lock_guard lock(mu_);
  return online_;
}

std::map<Connections::RefusedKey, uint64_t> Connections::RefusedCounts() const {
  std::lock_guard lock(mu_);
  return refused_;
}

size_t Connections::ClockAhead() const {
  std::lock_guard lock(mu_);
  return static_cast<size_t>(std::ranges::count_if(terminals_, [](const auto& entry) {
    return entry.second.ahead || entry.second.ahead_before;
  }));
}

}  // namespace stats
