// The users file: one user a line, "name:role:hash"; role "viewer" (reads
// statistics, fleet state and trends) or "admin" (also changes the
// catalogue and imports); hash a crypt hash of a strong method (yescrypt
// "$y$..." from `scostat --hash-password`). Empty lines and lines starting
// with '#' are skipped.
//
// Thread safety: plain functions over values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace auth {

enum class Role { kViewer, kAdmin };

// "viewer" or "admin".
const char* RoleName(Role role);

struct User {
  std::string name;
  Role role = Role::kViewer;
  std::string hash;
};

// Parses the file's text into *out. A malformed line fails the whole text
// with a Russian message naming the line's number (never its hash): a
// missing field, an empty or repeated name, an unknown role, a hash that
// crypt does not accept as a strong method; a file without users fails too.
common::Error ParseUsers(std::string_view text, std::vector<User>* out);

// Reads and parses the file at path; the message names the file.
common::Error LoadUsers(const std::string& path, std::vector<User>* out);

}  // namespace auth
