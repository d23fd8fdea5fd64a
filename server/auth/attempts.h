// Failed sign-in attempts per key (see Access::Check for the keys): after
// kFreeFailures failures in a row a key must wait before its next attempt,
// 1 s after the fifth, doubling with each further failure up to 15 min. A
// success clears the key.
//
// Memory is bounded whatever the keys: a key longer than kLongestKey is
// kept as its first bytes and a hash of the whole, and at most capacity
// keys are kept: a new key beyond that takes the place of the key that
// failed longest ago among those that need not wait (of the 64 oldest),
// else of the oldest.
//
// Thread safety: every member may be called from any number of threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace auth {

class Attempts {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFreeFailures = 5;
  static constexpr std::chrono::seconds kLongestWait{15 * 60};
  static constexpr size_t kLongestKey = 128;
  static constexpr size_t kCapacity = 50000;

  explicit Attempts(size_t capacity = kCapacity) : capacity_(capacity) {}

  // The time key must still wait before an attempt; zero when it may try.
  std::chrono::seconds Wait(const std::string& key, Clock::time_point now = Clock::now());
  // The failures in a row kept for key.
  int Failures(const std::string& key);
  void Failed(const std::string& key, Clock::time_point now = Clock::now());
  void Succeeded(const std::string& key);
  // The keys kept.
  size_t Size();

 private:
  struct Record {
    int failures = 0;
    Clock::time_point last;   // of the last failure
    Clock::time_point until;  // no attempt before this
    std::list<std::string>::iterator age;
  };
  // At capacity, forgets one key (see above).
  void MakeRoomLocked(Clock::time_point now);

  const size_t capacity_;
  std::mutex mu_;
  std::unordered_map<std::string, Record> records_;  // guarded by mu_
  std::list<std::string> ages_;                      // keys, last failure first; guarded by mu_
};

}  // namespace auth
