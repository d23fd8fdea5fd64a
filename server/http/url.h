// Percent-decoding of URL paths and query strings.
//
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// Undoes %XX escapes. With plus_as_space (query strings) a '+' becomes a
// blank. A '%' not followed by two hex digits makes the text undecodable:
// nullopt.
std::optional<std::string> PercentDecode(std::string_view text, bool plus_as_space = false);

// Splits a query string ("a=1&b=x%20y") into decoded name/value pairs in
// order. Pairs that cannot be decoded are skipped; a pair without '=' has
// an empty value.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query);

}  // namespace http
