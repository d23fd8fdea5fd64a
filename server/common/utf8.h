// UTF-8 sequences: decoding one code point, encoding one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// The length of the valid UTF-8 sequence that starts at s[i], with its code
// point in *cp; 0 when the bytes there are no valid sequence (a stray
// continuation byte, a cut sequence, an overlong form, a surrogate or a
// value beyond U+10FFFF). ASCII bytes are sequences of length 1.
size_t DecodeUtf8(std::string_view s, size_t i, char32_t* cp);

// Appends the UTF-8 form of a valid code point (not a surrogate, at most
// U+10FFFF).
void AppendUtf8(char32_t cp, std::string* out);

}  // namespace common
