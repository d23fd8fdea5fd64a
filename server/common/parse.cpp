#include "common/parse.h"

namespace common {
namespace {

template <class T>
std::optional<T> ParseSigned(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as the negative value, whose range is one larger, so that
  // the minimum fits too.
  T value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_sub_overflow(value, c - '0', &value)) {
      return std::nullopt;
    }
  }
  if (negative) return value;
  T positive = 0;
  if (__builtin_sub_overflow(T{0}, value, &positive)) return std::nullopt;
  return positive;
}

}  // namespace

std::optional<int64_t> ParseInt64(std::string_view text) { return ParseSigned<int64_t>(text); }

std::optional<Int128> ParseInt128(std::string_view text) { return ParseSigned<Int128>(text); }

}  // namespace common
