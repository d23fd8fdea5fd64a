// The stored session length against store.db's own view: the same texts
// given to SQLite's session_duration and to SessionLength must give the
// same value, NULL included, on the texts where SQLite's date rules bite.
#include "db/postgres/session_length.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "db/sqlite/database.h"
#include "db/sqlite/statement.h"
#include "db/testing/temp_storage.h"

namespace db::pg {
namespace {

class SessionLengthTest : public ::testing::Test {
 protected:
  // What the view of a fresh store.db answers for the pair.
  std::optional<int64_t> ViewLength(const std::string& begin, const std::string& end) {
    // Leaves the pair inserted below as the only session, so the SELECT without a WHERE cannot
    // answer for an earlier case.
    s_.raw().Exec("DELETE FROM session");
    sqlite::Statement insert;
    // EXPECT rather than ASSERT throughout, since a fatal assertion needs a function returning
    // void and this one returns a value.
    EXPECT_FALSE(s_.raw().get()->Prepare(
        "INSERT INTO session (cashid, begin, end) VALUES (1, ?, ?)", &insert));
    EXPECT_FALSE(insert.BindText(1, begin));
    EXPECT_FALSE(insert.BindText(2, end));
    EXPECT_FALSE(insert.Exec());
    sqlite::Statement select;
    EXPECT_FALSE(s_.raw().get()->Prepare("SELECT duration FROM session_duration", &select));
    std::optional<int64_t> out;
    bool found = false;
    EXPECT_FALSE(select.QueryRow(
        [&](const sqlite::Row& row) {
          // NULL leaves out empty, which keeps it distinct from a length of zero.
          if (row.Type(0) != SQLITE_NULL) out = row.Int64(0);
          return common::Error();
        },
        &found));
    return out;
  }

  void ExpectSame(const std::string& begin, const std::string& end) {
    EXPECT_EQ(SessionLength(begin, end), ViewLength(begin, end)) << begin << " .. " << end;
  }

  testing::TempStorage s_;
};

TEST_F(SessionLengthTest, OddTextsAsTheViewReadsThem) {
  // Unreadable dates sit beside plain ones. The first pair is 1800 s apart, so 1800000 ms and
  // 1800000000000 ns; the one ending an hour before it begins gives -3600000000000, as nothing
  // here raises negatives to zero.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2024-05-01 10:00:00+00:00", "2024-05-01 10:30:00+00:00"},
      {"2024-05-01 10:00:00.123+03:00", "2024-05-01 07:00:01.456+00:00"},
      {"2024-05-01 10:00:00.1234567+00:00", "2024-05-01 10:00:00.9995+00:00"},
      {"2024-05-01 10:00:00.999999999+00:00", "2024-05-01 10:00:01+00:00"},
      {"2024-05-01 10:00:00.0004999+00:00", "2024-05-01 10:00:00.0005+00:00"},
      {"2024-05-01 10:00:00+00:00", "2024-05-01 09:00:00+00:00"},
      {"1969-12-31 23:59:59.999+00:00", "1970-01-01 00:00:00.001+00:00"},
      {"0001-01-01 00:00:00+00:00", "2024-05-01 10:00:00+00:00"},
      {"9999-12-31 23:59:59.999+14:00", "9999-12-31 23:59:59.999-14:00"},
      {"2024-05-01 10:00:00+15:00", "2024-05-01 10:00:00+00:00"},
      {"10000-01-01 00:00:00+00:00", "2024-05-01 10:00:00+00:00"},
      {"2024-05-01 24:00:00+00:00", "2024-05-02 00:00:00.5+00:00"},
      {"2024-05-01 10:00+05:30", "2024-05-01T10:00:00Z"},
      {"2024-05-01", "2024-05-01 00:00:00.001+00:00"},
      {"2024-02-31 10:00:00+00:00", "2024-03-02 10:00:00+00:00"},
      {"", "2024-05-01 10:00:00+00:00"},
      {"2024-05-01 10:00:00.+00:00", "2024-05-01 10:00:00+00:00"},
      {"garbage", "2024-05-01 10:00:00+00:00"},
  };
  for (const auto& [begin, end] : cases) ExpectSame(begin, end);
}

TEST_F(SessionLengthTest, RandomTimesOfManyOffsets) {
  // The fixed seed repeats the same sequence on each run with a given standard library.
  std::mt19937_64 rng(15);
  std::uniform_int_distribution<int64_t> seconds(-2000000000, 4000000000);
  std::uniform_int_distribution<int32_t> nanos(0, 999999999);
  // Offsets are counted in quarter hours: -56 to 56, times 900 s, spans -14 to +14 hours.
  std::uniform_int_distribution<int32_t> offset(-14 * 4, 14 * 4);
  std::uniform_int_distribution<int64_t> length(0, 100000);
  for (int i = 0; i < 300; ++i) {
    common::Time begin{seconds(rng), nanos(rng), offset(rng) * 900};
    // The fraction is drawn anew, so with a drawn length of 0 the end can precede the begin by
    // under a second.
    common::Time end{begin.seconds + length(rng), nanos(rng), offset(rng) * 900};
    ExpectSame(common::FormatDb(begin), common::FormatDb(end));
  }
}

// Texts of every form the date functions take or refuse, pieced together at
// random: dates with and without clocks, clocks alone, fractions of many
// digits (the rounding of the clock's milliseconds and of the printed
// seconds), zones, blanks, Julian day numbers and broken pieces.
TEST_F(SessionLengthTest, GeneratedTextsOfEveryForm) {
  std::mt19937_64 rng(7);
  auto pick = [&](std::initializer_list<const char*> options) {
    std::uniform_int_distribution<size_t> at(0, options.size() - 1);
    return std::string(*(options.begin() + at(rng)));
  };
  auto digits = [&](int n) {
    std::string out;
    std::uniform_int_distribution<int> digit(0, 9);
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>('0' + digit(rng)));
    return out;
  };
  // Appends the pieces to t (appending one by one keeps GCC 12's
  // -Wrestrict false positive on chained string additions away).
  auto join = [](std::initializer_list<std::string> pieces) {
    std::string t;
    for (const std::string& p : pieces) t.append(p);
    return t;
  };
  auto text = [&] {
    const std::string form = pick({"date", "date", "date", "clock", "number", "junk"});
    if (form == "number") {
      return join({pick({"", " ", "+"}), digits(7), pick({"", ".", "."}), digits(3),
                   pick({"", "e0", "e-1", " ", "x"})});
    }
    if (form == "junk") {
      return pick({"", "now?", "2024-13-01", "2024-05-01 10", "24:60", "2024-05-01 10:00:00 +03",
                   "10:00:00+14:60", "-"});
    }
    std::string t;
    if (form == "date") {
      t = join({pick({"", "", "", "-"}), pick({"2024", "1970", "1969", "0000", "9999", "2000"}),
                "-", pick({"01", "02", "12", "05"}), "-", pick({"01", "28", "29", "31", "30"}),
                pick({" ", "T", "  ", "", " T "})});
      if (pick({"clock", "clock", "none"}) == "none") return t;
    }
    t.append(join({pick({"00", "10", "23", "24"}), ":", pick({"00", "59", "30"})}));
    if (pick({"s", "s", "s", "-"}) == "s") {
      t.append(join({":", pick({"00", "07", "59", "45"})}));
      const std::string fraction = pick({"", "5", "0625", "9995", "0005", "4999", "x"});
      std::uniform_int_distribution<int> length(1, 12);
      if (fraction == "x") {
        t.append(join({".", digits(length(rng))}));
      } else if (!fraction.empty()) {
        t.append(join({".", fraction}));
      }
    }
    t.append(pick({"", "+00:00", "Z", " Z ", "-00:00", "+03:00", "-14:00", "+05:45", " +01:30"}));
    return t;
  };
  for (int i = 0; i < 3000; ++i) ExpectSame(text(), text());
}

}  // namespace
}  // namespace db::pg
