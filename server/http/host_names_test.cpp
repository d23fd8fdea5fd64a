// Which Host values name this server, and the SERVER_NAMES setting.
#include "http/host_names.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace http {
namespace {

TEST(HostNames, IpLiteralsLocalhostAndConfiguredNamesOnly) {
  const HostNames names({"scostat.shop.example", "Stat"});
  const struct {
    const char* host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:8184", true},
      {"10.1.2.3", true},
      {"[::1]:8184", true},
      {"[fe80::1]", true},
      {"localhost:8184", true},
      {"LOCALHOST.", true},
      {"scostat.shop.example:443", true},
      {"SCOSTAT.Shop.Example.", true},
      {"stat", true},
      {"evil.example:8184", false},
      {"scostat.shop.example.evil.example", false},
      {"localhost.evil.example", false},
      {"127.0.0.1.nip.io", false},
      {"", false},
      {":8184", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[not-v6]:80", false},
      {"localhost:80x", false},
      {"local host", false},
  };
  for (const auto& c : cases) EXPECT_EQ(names.Allows(c.host), c.allowed) << c.host;
  EXPECT_FALSE(HostNames().Allows("stat"));
}

TEST(HostNames, SettingListsNamesAndRefusesWhatIsNoName) {
  const struct {
    const char* value;
    bool ok;
    const char* allowed;  // a name then allowed, or null
  } cases[] = {
      {"", true, nullptr},
      {" a.example , b.example,,", true, "b.example:1"},
      {"a.example:8184", false, nullptr},
      {"http://a.example", false, nullptr},
      {"a.example/x", false, nullptr},
      {"-a.example", false, nullptr},
  };
  for (const auto& c : cases) {
    setenv("SERVER_NAMES", c.value, 1);
    HostNames names;
    common::Error err = HostNames::FromEnv(&names);
    EXPECT_EQ(err.ok(), c.ok) << c.value;
    if (!c.ok) {
      EXPECT_NE(err.Message().find(c.value), std::string::npos) << err.Message();
    }
    if (c.allowed != nullptr) {
      EXPECT_TRUE(names.Allows(c.allowed)) << c.value;
    }
  }
  unsetenv("SERVER_NAMES");
}

}  // namespace
}  // namespace http
