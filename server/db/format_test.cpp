// The format rules of terminal names, store names and addresses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/format.h"
#include "db/types.h"

namespace db {
namespace {

TEST(FormatRules, Names) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"Касса 1", true},
      {"A", true},
      {"Ж", true},
      {"Self checkout 12", true},
      {"a#", false},
      {"1 касса", true},
      {"24 часа", true},
      {" Касса", false},
      {"Касса ", false},
      {"Касса#2", false},
      {"Скидка 50%", false},
      {"Что?", false},
      {"", false},
      {"Касса\n2", false},
      {"Касса\n", false},
      {"\tКасса", false},
      {"Касса\r", false},
      {"Касса\f", false},
      // A vertical tab is not white space under these rules.
      {"\vКасса", true},
      {"Касса\v", true},
      {"Касса\t2", true},
      {"Касса\r2", true},
      // Text is matched by UTF-8 code point; bytes that are no UTF-8 never match.
      {"A\xff"
       "B",
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckStoreName(c.name), c.valid) << '"' << c.name << '"';
    EXPECT_EQ(checkFormat(c.name, std::nullopt, std::nullopt).Is(ErrCashBadName), !c.valid)
        << c.name;
    EXPECT_EQ(checkFormat(std::nullopt, c.name, std::nullopt).Is(ErrStoreBadName), !c.valid)
        << c.name;
  }
}

// Digits alone name a terminal, never a store: the cash-server import names
// a shop's store so when the shop has no usable name.
TEST(FormatRules, DigitsAloneAreNoStoreName) {
  struct Case {
    std::string name;
    bool store_valid;
  };
  const Case cases[] = {
      {"12", false}, {"0", false}, {"0042", false}, {"12a", true}, {"12 ", false},
      // \d is an ASCII digit: other scripts' digits are a name like any other.
      {"١٢", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckStoreName(c.name), c.store_valid) << '"' << c.name << '"';
    EXPECT_EQ(checkFormat(std::nullopt, c.name, std::nullopt).Is(ErrStoreBadName), !c.store_valid)
        << c.name;
  }
  EXPECT_FALSE(checkFormat("12", std::nullopt, std::nullopt));
}

TEST(FormatRules, Addresses) {
  struct Case {
    std::string address;
    bool valid;
  };
  const Case cases[] = {
      {"192.168.0.1", true},     {"10.01.0.7", true}, {"0.0.0.0", true},
      {"255.255.255.255", true}, {"1.2.3.04", true},  {"192.168.0.256", false},
      {"001.2.3.4", false},      {"1.2.3", false},    {"1.2.3.4.", false},
      {"1.2.3.4 ", false},       {" 1.2.3.4", false}, {"1.2.3.4\n", false},
      {"1.2.3.4.5", false},      {"1..2.3", false},   {"", false},
      {"256.1.1.1", false},      {"1.2.3.a", false},  {"١.٢.٣.٤", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkFormat(std::nullopt, std::nullopt, c.address).Is(ErrCashBadAddress), !c.valid)
        << '"' << c.address << '"';
  }
}

// The fields after the expected failure are bad too, so the result shows the order: terminal name,
// store name, address.
TEST(FormatRules, FirstFailureInOrder) {
  EXPECT_TRUE(checkFormat("#", "#", "x").Is(ErrCashBadName));
  EXPECT_TRUE(checkFormat("ok", "#", "x").Is(ErrStoreBadName));
  EXPECT_TRUE(checkFormat("ok", "ok", "x").Is(ErrCashBadAddress));
  EXPECT_FALSE(checkFormat("ok", "ok", "1.2.3.4"));
  EXPECT_FALSE(checkFormat(std::nullopt, std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace db
