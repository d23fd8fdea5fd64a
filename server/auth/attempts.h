// Failed sign-in attempts per key (a client address, a user name): after
// kFreeFailures failures in a row a key must wait before its next attempt,
// 1 s after the fifth, doubling with each further failure up to 15 min. A
// success clears the key.
//
// Thread safety: every member may be called from any number of threads.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace auth {

class Attempts {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFreeFailures = 5;
  static constexpr std::chrono::seconds kLongestWait{15 * 60};

  // The time key must still wait before an attempt; zero when it may try.
  std::chrono::seconds Wait(const std::string& key, Clock::time_point now = Clock::now());
  void Failed(const std::string& key, Clock::time_point now = Clock::now());
  void Succeeded(const std::string& key);

 private:
  struct Record {
    int failures = 0;
    Clock::time_point until;  // no attempt before this
  };
  // Forgets keys whose wait ended long ago, so that attempts from many
  // addresses cannot grow the table without bound.
  void PruneLocked(Clock::time_point now);

  std::mutex mu_;
  std::map<std::string, Record> records_;
};

}  // namespace auth
