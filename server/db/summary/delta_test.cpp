// The fold of collected rows into summary rows in memory: a session is
// split at the bucket edges only while that takes a bounded number of rows.
#include "db/summary/delta.h"

#include <gtest/gtest.h>

#include <string>

#include "common/time.h"

namespace db::summary {
namespace {

RowValues SessionRow(const std::string& begin, const std::string& end) {
  RowValues row;
  row.id = 1;
  row.cashid = 1;
  row.date = begin;
  row.end = end;
  row.values.assign(SourceOf(Source::kSession).layout->columns.size(), 0);
  row.values[0] = common::Sub(common::ParseDb(end), common::ParseDb(begin));
  return row;
}

TEST(Delta, LongSessionsAreLeftToThePlainStatements) {
  struct Case {
    const char* begin;
    const char* end;
    bool split;
  } cases[] = {
      {"2026-12-01 10:00:00+00:00", "2026-12-01 10:30:00+00:00", true},
      {"2026-12-01 00:00:00+00:00", "2027-01-01 00:00:00+00:00", true},  // 31 days
      {"2026-12-01 00:00:00+00:00", "2027-01-01 00:00:00.000000001+00:00", false},
      {"1970-01-01 00:00:00+00:00", "2026-12-31 00:00:00+00:00", false},
      {"0001-01-01 00:00:00+00:00", "2026-12-31 00:00:00+00:00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.begin) + " - " + c.end);
    Delta d;
    d.Add(Source::kSession, SessionRow(c.begin, c.end));
    EXPECT_EQ(d.Folded(Source::kSession).odd, c.split ? 0 : 1);
    // A month of hours at most, per grain and level; never one per hour of
    // two thousand years.
    EXPECT_LT(d.Rows(Source::kSession).size(), 4000u);
  }
}

}  // namespace
}  // namespace db::summary
