#include "auth/sessions.h"

#include <sys/random.h>

#include <array>
#include <cstdint>

namespace auth {
std::string RandomToken() {
  std::array<uint8_t, 32> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    // Only an interrupted call fails here; the kernel's pool is always
    // initialised once the system has booted.
    if (n > 0) filled += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

std::string Sessions::Start(const User& user) {
  std::string token = RandomToken();
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mu_);
  // Sign-ins are rare: dropping idle sessions here keeps the table small.
  std::erase_if(sessions_, [now](const auto& entry) { return now - entry.second.last_used > kIdle; });
  // The hash stays in the user table only.
  sessions_[token] = Session{.user = User{.name = user.name, .role = user.role, .hash = {}},
                             .last_used = now};
  return token;
}

std::optional<User> Sessions::Find(const std::string& token) {
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mu_);
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return std::nullopt;
  if (now - it->second.last_used > kIdle) {
    sessions_.erase(it);
    return std::nullopt;
  }
  it->second.last_used = now;
  return it->second.user;
}

void Sessions::End(const std::string& token) {
  std::lock_guard lock(mu_);
  sessions_.erase(token);
}

}  // namespace auth
