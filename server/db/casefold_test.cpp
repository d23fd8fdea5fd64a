// Letter case folding of the catalogue's searches.
#include "db/casefold.h"

#include <gtest/gtest.h>

#include <string>

namespace db {
namespace {

TEST(FoldCase, LowerCasesEveryAlphabetOneCodePointForOne) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"Касса СИМ", "касса сим"},
      {"ЁЖИК Ёж", "ёжик ёж"},
      {"ABC xyz 123", "abc xyz 123"},
      {"ΣΊΓΜΑ", "σίγμα"},
      {"ÀÉÎ Ǆ", "àéî ǆ"},
      {"%_\\", "%_\\"},
      // Simple mapping: U+0130 becomes one 'i', not 'i' with a dot above.
      {"İ", "i"},
      // A letter outside the Basic Multilingual Plane (Deseret).
      {"\U00010400", "\U00010428"},
      // Invalid UTF-8 passes byte for byte, the letters around it fold.
      {"А\xff\xd0Б", "а\xff\xd0б"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FoldCase(c.in), c.want) << c.in;
  }
}

}  // namespace
}  // namespace db
