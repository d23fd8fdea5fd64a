#include "common/int128.h"

#include <algorithm>

namespace common {

std::string FormatInt128(Int128 v) {
  std::string out;
  // Digits of the magnitude, taken from the negative value so that the
  // minimum needs no special case.
  Int128 rest = v < 0 ? v : -v;
  do {
    out.push_back(static_cast<char>('0' - static_cast<int>(rest % 10)));
    rest /= 10;
  } while (rest != 0);
  if (v < 0) out.push_back('-');
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace common
