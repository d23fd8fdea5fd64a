// The 128-bit signed integer of exact sums and its decimal text form.
//
// A sum of int64 values (durations in nanoseconds) can leave the 64-bit
// range; 128 bits hold the sum of up to 2^64 of them exactly.
#pragma once

#include <string>

namespace common {

__extension__ using Int128 = __int128;

// Decimal digits with a leading "-" when negative: "18446744073709551616".
std::string FormatInt128(Int128 v);

}  // namespace common
