#include "auth/password.h"

#include <crypt.h>

#include <memory>

namespace auth {
namespace {

// Compares in time that depends on the lengths only.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

}  // namespace

std::optional<std::string> HashPassword(std::string_view password) {
  // Count 0 and no random bytes: crypt's default cost and a salt from the
  // system's random source.
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting) == nullptr) {
    return std::nullopt;
  }
  auto data = std::make_unique<crypt_data>();
  const std::string text(password);
  const char* hash = crypt_r(text.c_str(), setting, data.get());
  if (hash == nullptr || hash[0] == '*') return std::nullopt;
  return std::string(hash);
}

bool UsableHash(const std::string& hash) {
  if (hash.empty() || hash[0] != '$' || crypt_checksalt(hash.c_str()) != CRYPT_SALT_OK) {
    return false;
  }
  // A whole hash, not its setting alone: hashing anything with it gives a
  // text as long, with the same setting.
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt_r("", hash.c_str(), data.get());
  const size_t setting = hash.rfind('$');
  return out != nullptr && std::string_view(out).size() == hash.size() &&
         std::string_view(out).substr(0, setting) == std::string_view(hash).substr(0, setting);
}

bool CheckPassword(std::string_view password, const std::string& hash) {
  // crypt_data holds tens of kilobytes: not on an I/O thread's stack.
  auto data = std::make_unique<crypt_data>();
  const std::string text(password);
  const char* out = crypt_r(text.c_str(), hash.c_str(), data.get());
  // A failure is "*0" or "*1" (never a valid hash) or null.
  return out != nullptr && ConstantTimeEqual(out, hash);
}

}  // namespace auth
