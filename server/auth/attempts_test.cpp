// The failed sign-in table: waits, and memory bounded whatever the keys.
#include "auth/attempts.h"

#include <gtest/gtest.h>

#include <string>

namespace auth {
namespace {

using std::chrono::seconds;

TEST(Attempts, WaitsDoubleAfterFreeFailuresAndASuccessClears) {
  Attempts attempts;
  const auto t0 = Attempts::Clock::now();
  for (int i = 0; i < Attempts::kFreeFailures - 1; ++i) attempts.Failed("k", t0);
  EXPECT_EQ(attempts.Wait("k", t0), seconds(0));
  attempts.Failed("k", t0);
  EXPECT_EQ(attempts.Wait("k", t0), seconds(1));
  attempts.Failed("k", t0);
  EXPECT_EQ(attempts.Wait("k", t0), seconds(2));
  for (int i = 0; i < 20; ++i) attempts.Failed("k", t0);
  EXPECT_EQ(attempts.Wait("k", t0), Attempts::kLongestWait);
  EXPECT_EQ(attempts.Wait("k", t0 + Attempts::kLongestWait), seconds(0));
  EXPECT_EQ(attempts.Wait("other", t0), seconds(0));
  attempts.Succeeded("k");
  EXPECT_EQ(attempts.Failures("k"), 0);
  EXPECT_EQ(attempts.Size(), 0u);
}

TEST(Attempts, ManyLongDistinctKeysStayWithinTheCapAndTheLongestKey) {
  Attempts attempts(1000);
  const auto t0 = Attempts::Clock::now();
  // A guesser that must wait is not pushed out by a flood of new keys.
  for (int i = 0; i < 7; ++i) attempts.Failed("guesser", t0);
  const std::string long_name(64 * 1024, 'x');
  for (int i = 0; i < 5000; ++i) attempts.Failed(std::to_string(i) + long_name, t0);
  EXPECT_EQ(attempts.Size(), 1000u);
  EXPECT_EQ(attempts.Wait("guesser", t0), seconds(4));
  // Long keys that differ only past the kept bytes stay apart.
  EXPECT_EQ(attempts.Failures("4999" + long_name), 1);
  EXPECT_EQ(attempts.Failures(long_name + "y"), 0);
  attempts.Failed(long_name + "y", t0);
  attempts.Failed(long_name + "y", t0);
  EXPECT_EQ(attempts.Failures(long_name + "y"), 2);
  EXPECT_EQ(attempts.Failures(long_name + "z"), 0);
}

}  // namespace
}  // namespace auth
