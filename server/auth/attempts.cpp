#include "auth/attempts.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>

namespace auth {
namespace {

// How many of the oldest keys are looked at for one that need not wait.
constexpr size_t kEvictionScan = 64;

// key itself, or for a longer one its first bytes and a hash of it all (a
// collision only joins two overlong keys, which no user name is).
std::string Stored(const std::string& key) {
  if (key.size() <= Attempts::kLongestKey) return key;
  char hash[24];
  std::snprintf(hash, sizeof hash, "#%016zx", std::hash<std::string>{}(key));
  return key.substr(0, Attempts::kLongestKey - 32) + hash;
}

}  // namespace

std::chrono::seconds Attempts::Wait(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = records_.find(Stored(key));
  if (it == records_.end() || it->second.until <= now) return std::chrono::seconds(0);
  // Rounded up, so that a client waiting this long is let in.
  return std::chrono::ceil<std::chrono::seconds>(it->second.until - now);
}

int Attempts::Failures(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = records_.find(Stored(key));
  return it == records_.end() ? 0 : it->second.failures;
}

void Attempts::Failed(const std::string& key, Clock::time_point now) {
  std::string stored = Stored(key);
  std::lock_guard lock(mu_);
  auto it = records_.find(stored);
  if (it == records_.end()) {
    MakeRoomLocked(now);
    ages_.push_front(stored);
    it = records_.emplace(std::move(stored), Record{.age = ages_.begin()}).first;
  } else {
    ages_.splice(ages_.begin(), ages_, it->second.age);
  }
  Record& r = it->second;
  ++r.failures;
  r.last = now;
  if (r.failures >= kFreeFailures) {
    const int doublings = std::min(r.failures - kFreeFailures, 10);
    r.until =
        now + std::min<std::chrono::seconds>(std::chrono::seconds(1LL << doublings), kLongestWait);
  }
}

void Attempts::Succeeded(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = records_.find(Stored(key));
  if (it == records_.end()) return;
  ages_.erase(it->second.age);
  records_.erase(it);
}

size_t Attempts::Size() {
  std::lock_guard lock(mu_);
  return records_.size();
}

void Attempts::MakeRoomLocked(Clock::time_point now) {
  if (records_.empty() || records_.size() < capacity_) return;
  // The oldest failures come last. A key that must wait is what a guesser
  // would like forgotten, so one that need not wait goes first.
  auto victim = std::prev(ages_.end());
  size_t looked = 0;
  for (auto it = ages_.end(); it != ages_.begin() && looked < kEvictionScan; ++looked) {
    --it;
    if (records_.at(*it).until <= now) {
      victim = it;
      break;
    }
  }
  records_.erase(*victim);
  ages_.erase(victim);
}

}  // namespace auth
