/*
 * Checks ParseUsers on one text it must accept and on a table of texts it must refuse. The hashes
 * are made by HashPassword at run time, so they pass UsableHash and each refusal comes from the
 * flaw its row is about.
 */
#include "auth/users.h"

#include <gtest/gtest.h>

#include "auth/password.h"

namespace auth {
namespace {

// value() throws when crypt fails, which fails the test at once.
std::string Hash(std::string_view password) { return HashPassword(password).value(); }

TEST(Users, ParsesNamesRolesAndHashesSkippingBlankAndCommentLines) {
  const std::string h1 = Hash("один"), h2 = Hash("два");
  std::vector<User> users;
  // Covers both line ends: "\r\n" after the first user, none after the last. A '\r' left in place
  // would break the comparison with h1.
  ASSERT_FALSE(ParseUsers("# operators\n\nanna:admin:" + h1 + "\r\nПётр:viewer:" + h2, &users));
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].name, "anna");
  EXPECT_EQ(users[0].role, Role::kAdmin);
  EXPECT_EQ(users[0].hash, h1);
  EXPECT_EQ(users[1].name, "Пётр");
  EXPECT_EQ(users[1].role, Role::kViewer);
  EXPECT_TRUE(CheckPassword("два", users[1].hash));
  EXPECT_FALSE(CheckPassword("один", users[1].hash));
}

TEST(Users, RefusesMalformedLinesNamingTheLine) {
  const std::string h = Hash("secret");
  struct Case {
    std::string text;
    std::string message_part;
  };
  const Case cases[] = {
      {"anna", "строка 1: нужен вид"},
      {"anna:admin", "строка 1: нужен вид"},
      {"# users\n:admin:" + h, "строка 2: пустое имя"},
      {"anna:root:" + h, "строка 1: роль должна быть"},
      {"anna:Admin:" + h, "строка 1: роль должна быть"},
      {"anna:admin:", "строка 1: хеш пароля"},
      {"anna:admin:plaintext", "строка 1: хеш пароля"},
      {"anna:admin:abJnggxhB/yWI", "строка 1: хеш пароля"},  // DES: too weak
      {"anna:admin:$y$", "строка 1: хеш пароля"},
      {"an\tna:admin:" + h, "строка 1: управляющий символ"},
      {"anna:admin:" + h + "\nanna:viewer:" + h, "строка 2: пользователь anna уже описан"},
      {"", "нет ни одного пользователя"},
      {"# only a comment\n\n", "нет ни одного пользователя"},
  };
  for (const Case& c : cases) {
    std::vector<User> users;
    common::Error err = ParseUsers(c.text, &users);
    ASSERT_TRUE(err) << c.text;
    EXPECT_NE(err.Message().find(c.message_part), std::string::npos)
        << c.text << " -> " << err.Message();
    // The message never carries a hash.
    EXPECT_EQ(err.Message().find('$'), std::string::npos) << err.Message();
  }
}

}  // namespace
}  // namespace auth
