// The one integer parser of the system: path ids of the API, environment
// settings and the tools' options.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace common {

// Base-10 signed 64-bit integer: an optional '+' or '-', then one or more
// decimal digits and nothing else (no spaces, no other digit forms);
// nullopt when the text is malformed or leaves the 64-bit range.
std::optional<int64_t> ParseInt64(std::string_view text);

}  // namespace common
