// The one integer parser of the system: path ids of the API, environment
// settings, the tools' options and the exact sums read back from SQLite.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/int128.h"

namespace common {

// Base-10 signed 64-bit integer: an optional '+' or '-', then one or more
// decimal digits and nothing else (no spaces, no other digit forms);
// nullopt when the text is malformed or leaves the 64-bit range.
std::optional<int64_t> ParseInt64(std::string_view text);

// The same for the 128-bit range.
std::optional<Int128> ParseInt128(std::string_view text);

}  // namespace common
