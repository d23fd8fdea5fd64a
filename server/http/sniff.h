// Content type detection from the first bytes of a body, for answers that
// set none.
//
// Pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace http {

// One of "text/html; charset=utf-8", "application/json; charset=UTF-8",
// "text/plain; charset=utf-8" or "application/octet-stream". Looks at the
// first 512 bytes (JSON: the whole body must parse).
std::string DetectContentType(std::string_view body);

}  // namespace http
