/*
 * Runs both integer parsers over tables of literal texts, each paired with the expected value or
 * with nullopt for a text that must be refused. The 64-bit table covers signs, leading zeros,
 * malformed input and both range ends. The 128-bit table concentrates on the ends of its range and
 * also feeds the accepted values back through FormatInt128.
 */
#include "common/parse.h"

#include <gtest/gtest.h>

#include <limits>

namespace common {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(ParseInt64, Table) {
  const struct {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"0", 0},
      {"7", 7},
      {"+7", 7},
      {"-3", -3},
      {"007", 7},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"abc", std::nullopt},
      {"12x", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"+-1", std::nullopt},
      {"1_000", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"１", std::nullopt},  // a full-width digit is not a decimal digit
  };
  // An empty optional equals only another empty one, so a refused text cannot pass for a parsed 0.
  for (const auto& c : cases) EXPECT_EQ(ParseInt64(c.text), c.want) << c.text;
}

// The 128-bit parser shares the rules; only the range differs. Its texts
// are those FormatInt128 writes.
TEST(ParseInt128, RangeAndRoundTrip) {
  // 2^127 does not fit the type, so the maximum is summed as (2^126 - 1) + 2^126, with no step
  // leaving the range.
  const Int128 max = (Int128{1} << 126) - 1 + (Int128{1} << 126);
  const Int128 min = -max - 1;
  const struct {
    const char* text;
    std::optional<Int128> want;
  } cases[] = {
      {"9223372036854775808", Int128{kMax} + 1},
      {"-9223372036854775809", Int128{kMin} - 1},
      {"170141183460469231731687303715884105727", max},
      {"-170141183460469231731687303715884105728", min},
      {"170141183460469231731687303715884105728", std::nullopt},
      {"-170141183460469231731687303715884105729", std::nullopt},
      {"+0", 0},
      {"1 ", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(ParseInt128(c.text) == c.want) << c.text;
    // The formatter writes no '+', so "+0" is checked for parsing only.
    if (c.want && c.text[0] != '+') {
      EXPECT_EQ(FormatInt128(*c.want), c.text);
    }
  }
  EXPECT_EQ(FormatInt128(0), "0");
  EXPECT_EQ(FormatInt128(-7), "-7");
}

}  // namespace
}  // namespace common
