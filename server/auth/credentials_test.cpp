// The HTTP forms of credentials: the session cookie and HTTP Basic.
#include <gtest/gtest.h>

#include "auth/access.h"

namespace auth {
namespace {

TEST(Credentials, ReadsTheSessionCookieAndBasicCredentials) {
  EXPECT_EQ(CookieToken("a=1; scostat_session=abc ; b=2"), "abc");
  EXPECT_EQ(CookieToken("xscostat_session=abc"), "");
  EXPECT_EQ(CookieToken(""), "");

  // "anna:pa:ss" in base64: the password may hold colons.
  auto basic = ParseBasic("basic YW5uYTpwYTpzcw==");
  ASSERT_TRUE(basic);
  EXPECT_EQ(basic->name, "anna");
  EXPECT_EQ(basic->password, "pa:ss");
  EXPECT_FALSE(ParseBasic("Bearer YW5uYTpwYTpzcw=="));
  EXPECT_FALSE(ParseBasic("Basic !!!"));
  EXPECT_FALSE(ParseBasic("Basic YW5uYQ=="));  // "anna": no colon
}

}  // namespace
}  // namespace auth
