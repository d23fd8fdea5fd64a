// The SQL function casefold of store.db's connections.
#include "db/sqlite/casefold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/testing/temp_storage.h"

namespace db {
namespace {

TEST(FoldCase, IsTheSqlFunctionOfEveryConnection) {
  testing::TempStorage s;
  ASSERT_NE(s.storage(), nullptr);
  // The Cyrillic letters show that folding goes beyond ASCII, where SQLite's built-in lower()
  // stops.
  EXPECT_EQ(s.raw().Texts("SELECT casefold('Сим ABC')"),
            (std::vector<std::string>{"сим abc"}));
  EXPECT_EQ(s.raw().Texts("SELECT casefold(NULL) IS NULL"), (std::vector<std::string>{"1"}));
  // A number reaches the callback as its text, so 12 comes back as the text 12.
  EXPECT_EQ(s.raw().Texts("SELECT casefold(12)"), (std::vector<std::string>{"12"}));
}

}  // namespace
}  // namespace db
