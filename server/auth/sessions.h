// Signed-in sessions, in memory: a random 256-bit token (64 hex digits)
// per session, ended by sign-out or after kIdle without a request. A
// restart ends every session.
//
// Thread safety: every member may be called from any number of threads.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "auth/users.h"

namespace auth {

// 256 random bits from the system's random source, as 64 hex digits.
std::string RandomToken();

class Sessions {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::hours kIdle{8};

  // A new session of user; returns its token.
  std::string Start(const User& user);
  // The user of token's session, which counts as used now; none when the
  // token names no session or its session idled out.
  std::optional<User> Find(const std::string& token);
  void End(const std::string& token);

 private:
  struct Session {
    User user;
    Clock::time_point last_used;
  };

  std::mutex mu_;
  std::map<std::string, Session, std::less<>> sessions_;
};

}  // namespace auth
