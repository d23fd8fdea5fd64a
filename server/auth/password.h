// Password hashes through the system's crypt (libxcrypt): yescrypt for new
// hashes, any strong method crypt knows for checking.
//
// Thread safety: every function may run on any number of threads at once
// (crypt_r with a state of its own per call).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace auth {

// A new yescrypt hash ("$y$...") of password with a fresh random salt;
// none when crypt fails.
std::optional<std::string> HashPassword(std::string_view password);

// True when crypt accepts hash as the setting of a strong method (not a
// legacy one such as DES).
bool UsableHash(const std::string& hash);

// True when password hashes to hash. The slow part is crypt's; the
// comparison of its output with hash takes the same time wherever they
// differ.
bool CheckPassword(std::string_view password, const std::string& hash);

}  // namespace auth
