#include "auth/attempts.h"

#include <algorithm>

namespace auth {
namespace {

// Above this many keys, those idle for an hour past their wait go.
constexpr size_t kPruneAbove = 10000;
constexpr std::chrono::hours kForgetAfter{1};

}  // namespace

std::chrono::seconds Attempts::Wait(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = records_.find(key);
  if (it == records_.end() || it->second.until <= now) return std::chrono::seconds(0);
  // Rounded up, so that a client waiting this long is let in.
  return std::chrono::ceil<std::chrono::seconds>(it->second.until - now);
}

void Attempts::Failed(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (records_.size() > kPruneAbove) PruneLocked(now);
  Record& r = records_[key];
  ++r.failures;
  if (r.failures >= kFreeFailures) {
    const int doublings = std::min(r.failures - kFreeFailures, 10);
    r.until = now + std::min<std::chrono::seconds>(std::chrono::seconds(1LL << doublings),
                                                   kLongestWait);
  }
}

void Attempts::Succeeded(const std::string& key) {
  std::lock_guard lock(mu_);
  records_.erase(key);
}

void Attempts::PruneLocked(Clock::time_point now) {
  std::erase_if(records_, [now](const auto& entry) {
    return entry.second.until + kForgetAfter < now;
  });
}

}  // namespace auth
