/*
 * Checks the generator from its random draws up to the SQLite file written from it. The generator
 * tests run Generate into a Recorder, which keeps both the typed records and a text line for each,
 * so whole runs can be compared or hashed while single fields stay open to inspection. The writer
 * tests fill a database in a temporary directory and compare its row counts with a second
 * generation in memory. That comparison rests on equal options giving equal records. Tests start
 * from Small() and change single options on their own copy.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/time.h"
#include "db/sqlite/storage.h"
#include "dbgen/generator.h"
#include "dbgen/rng.h"
#include "dbgen/writer.h"

namespace dbgen {
namespace {

using common::Error;
using common::Time;

// Keeps every generated record, and a text line per record in order.
class Recorder final : public Sink {
 public:
  std::vector<db::Ad> ads;
  std::vector<db::Document> documents;
  std::vector<db::Intervention> interventions;
  std::vector<db::Position> positions;
  std::vector<db::Session> sessions;
  // One entry per record across all kinds, in arrival order. Comparing it also checks how the
  // kinds interleave, which the separate vectors above cannot show.
  std::vector<std::string> lines;

  // Payments are left out, so the sum can be compared with Options::records directly.
  int64_t Records() const {
    return static_cast<int64_t>(ads.size() + documents.size() + interventions.size() +
                                positions.size() + sessions.size());
  }

  Error Ad(const db::Ad& a) override {
    ads.push_back(a);
    lines.push_back(fmt::format("ad {} {} {} {} {} {} {} {} {}", a.Cashid, FormatDb(a.Date),
                                a.Duration, a.Name, a.Path, a.Index, a.TargetDuration,
                                a.ScreenIndex, a.PlaylistName));
    return {};
  }
  Error Document(const db::Document& d) override {
    documents.push_back(d);
    // Payments are appended to the receipt's own line. That keeps one line per record, and a
    // changed payment still changes the fingerprint.
    std::string line =
        fmt::format("doc {} {} {} {} {} {} {} {} {} {} {} {} {} {} {}", d.Cashid, FormatDb(d.Date),
                    d.Duration, d.DurationForming, d.DurationPayment, d.DurationProcessing,
                    d.DurationAccessTest, d.DurationAttendantMode, d.Sum, d.Positions, d.Help,
                    d.Cashier, d.Bags, d.ClientCard, d.Closed);
    for (const db::DocumentPayment& p : d.Payments) {
      line += fmt::format(" pay {} {} {}", p.Code, p.Type, p.Sum);
    }
    lines.push_back(line);
    return {};
  }
  Error Intervention(const db::Intervention& i) override {
    interventions.push_back(i);
    lines.push_back(fmt::format("in {} {} {} {} {} {} {}", i.Cashid, FormatDb(i.Date), i.Type,
                                i.DurationAccessTest, i.DurationAttendantMode, i.CheckStatus,
                                i.Message));
    return {};
  }
  Error Position(const db::Position& p) override {
    positions.push_back(p);
    lines.push_back(fmt::format("pos {} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {}", p.Cashid,
                                FormatDb(p.Date), p.InCashier, p.InEdit, p.Barcode, p.Fractional,
                                p.FromScales, p.VisualVerify, p.BypassWeightControl, p.MinAge,
                                p.FuzzyWeight, p.LowWeight, p.WrongWeight, p.NotFound,
                                p.DurationWeighting, p.DurationAdding, p.DurationPlaced));
    return {};
  }
  Error Session(const db::Session& s) override {
    sessions.push_back(s);
    lines.push_back(fmt::format("ses {} {} {}", s.Cashid, FormatDb(s.Begin), FormatDb(s.End)));
    return {};
  }
};

Options Small() {
  // 5000 records do not divide evenly by 7 terminals (7 * 714 = 4998), so the tests also see how a
  // remainder is shared out.
  Options o;
  o.records = 5000;
  o.terminals = 7;
  o.stores = 3;
  o.days = 10;
  o.seed = 42;
  // An end in the middle of the day makes the range start and stop inside opening hours, so both
  // limits cut through a working day.
  o.end = *common::ParseRfc3339("2025-03-01T12:30:00Z");
  return o;
}

// Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value. After a
// failure the records gathered so far still come back.
Recorder Generated(const Options& o) {
  Recorder r;
  const Error err = Generate(o, &r);
  EXPECT_FALSE(err) << err.Message();
  return r;
}

// FNV-1a over the record lines: a fingerprint of a whole generation.
uint64_t Fingerprint(const std::vector<std::string>& lines) {
  uint64_t h = 14695981039346656037ull;
  for (const std::string& line : lines) {
    // The added newline keeps line boundaries in the hash: "ab", "c" and "a", "bc" give different
    // input. The cast stops bytes above 127 from being sign-extended where char is signed, which
    // would make the hash depend on the platform.
    for (char c : line + "\n") h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  return h;
}

TEST(RngTest, DrawsStayInRangeAndCoverIt) {
  Rng rng(7);
  std::set<int64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const int64_t v = rng.Between(-3, 3);
    ASSERT_GE(v, -3);
    ASSERT_LE(v, 3);
    seen.insert(v);
    const int64_t a = rng.Around(10, 12);
    ASSERT_GE(a, 10);
    ASSERT_LE(a, 12);
    // The weights add up to 6: draws 0 to 4 land on index 1 and draw 5 on index 3. An entry of
    // weight 0 must not be picked. The next line makes a fresh draw and does not look at this one
    // again.
    ASSERT_LT(rng.Pick({0, 5, 0, 1}), 4u);
    ASSERT_NE(rng.Pick({0, 5, 0, 1}), 0u);
  }
  // All seven values from -3 to 3 have turned up. The fixed seed makes the outcome the same in
  // each run, so this cannot fail by chance.
  EXPECT_EQ(seen.size(), 7u);
  // The full 64-bit range is a valid span.
  rng.Between(INT64_MIN, INT64_MAX);
}

TEST(GeneratorTest, SameOptionsGiveTheSameRecordsOnEveryPlatform) {
  // Two runs in one process would differ if the generator carried state from one call to the next.
  const Recorder a = Generated(Small());
  const Recorder b = Generated(Small());
  EXPECT_EQ(a.lines, b.lines);
  // The fingerprint pins the output of this library version: the generator
  // uses no platform-dependent distribution, so a change here means the
  // model changed (update the value) or determinism broke.
  EXPECT_EQ(Fingerprint(a.lines), 0x4382cda80de81dc4ull)
      << fmt::format("{:#x}", Fingerprint(a.lines));

  Options other = Small();
  other.seed = 43;
  EXPECT_NE(Generated(other).lines, a.lines);
}

TEST(GeneratorTest, RecordsAreExactInNumberAndPlausible) {
  const Options o = Small();
  const Recorder r = Generated(o);
  EXPECT_EQ(r.Records(), o.records);
  EXPECT_GT(r.ads.size(), 0u);
  EXPECT_GT(r.documents.size(), 0u);
  EXPECT_GT(r.interventions.size(), 0u);
  EXPECT_GT(r.positions.size(), 0u);
  EXPECT_GT(r.sessions.size(), 0u);

  // For Small() this is 2025-02-19 12:30 UTC, ten days before the end.
  const Time begin = common::Add(o.end, -o.days * 24 * common::kHour);
  std::map<int64_t, int64_t> per_terminal;
  auto check_time = [&](const Time& t, const char* what) {
    EXPECT_TRUE(begin < t && t < o.end) << what << " " << FormatDb(t);
    // Seconds since midnight UTC, cut down to the hour: 12:30 is 45000 s, which gives 12. The
    // check below therefore accepts times up to but not including 20:00.
    const int64_t hour = (t.seconds % 86400) / 3600;
    EXPECT_TRUE(hour >= 5 && hour < 20) << what << " outside opening hours " << FormatDb(t);
    EXPECT_EQ(t.nanos % 1000000, 0) << what << " not whole milliseconds";
  };
  // The last date seen for each terminal, one map per kind: dates must increase within a kind,
  // while records of different kinds are not compared with each other.
  std::map<int64_t, Time> last_ad, last_doc, last_session;
  // Tells whether t is later than the terminal's previous date. The first date has nothing to
  // compare with and passes; an equal date fails. The map is updated even on failure, so each
  // record is compared with its direct predecessor.
  auto increasing = [](std::map<int64_t, Time>* last, int64_t cashid, const Time& t) {
    auto it = last->find(cashid);
    const bool ok = it == last->end() || it->second < t;
    (*last)[cashid] = t;
    return ok;
  };
  for (const db::Ad& a : r.ads) {
    check_time(a.Date, "ad");
    EXPECT_TRUE(increasing(&last_ad, a.Cashid, a.Date));
    EXPECT_GE(a.Duration, 0);
    ++per_terminal[a.Cashid];
  }
  for (const db::Document& d : r.documents) {
    check_time(d.Date, "document");
    EXPECT_TRUE(increasing(&last_doc, d.Cashid, d.Date));
    EXPECT_GE(d.DurationForming, 0);
    // The access test and attendant mode durations are not part of the total.
    EXPECT_EQ(d.Duration, d.DurationForming + d.DurationPayment + d.DurationProcessing);
    uint64_t paid = 0;
    for (const db::DocumentPayment& p : d.Payments) paid += p.Sum;
    // Only a closed receipt has to be paid in full; for the others the test makes no demand on the
    // payments.
    if (d.Closed) {
      EXPECT_EQ(paid, d.Sum);
    }
    ++per_terminal[d.Cashid];
  }
  for (const db::Intervention& i : r.interventions) {
    EXPECT_GE(i.Type, 0);
    EXPECT_LE(i.Type, 6);
    ++per_terminal[i.Cashid];
  }
  for (const db::Position& p : r.positions) {
    check_time(p.Date, "position");
    EXPECT_EQ(p.Barcode.size(), 13u);
    ++per_terminal[p.Cashid];
  }
  for (const db::Session& s : r.sessions) {
    check_time(s.Begin, "session");
    EXPECT_TRUE(increasing(&last_session, s.Cashid, s.Begin));
    EXPECT_TRUE(s.Begin < s.End);
    ++per_terminal[s.Cashid];
  }
  // Records are shared out evenly: 5000 over 7 terminals.
  ASSERT_EQ(per_terminal.size(), 7u);
  // 5000 = 7 * 714 + 2, and the two records left over go to terminals 1 and 2: 2 * 715 + 5 * 714 =
  // 5000.
  for (const auto& [cashid, n] : per_terminal) {
    EXPECT_EQ(n, cashid <= 2 ? 715 : 714) << "terminal " << cashid;
  }
}

TEST(GeneratorTest, FleetNamesAreUniqueAndUnregisteredComeLast) {
  Options o = Small();
  // More than 255 terminals, so that the addresses have to carry into the next octet.
  o.terminals = 300;
  o.stores = 4;
  o.unregistered = 2;
  const std::vector<Terminal> fleet = Fleet(o);
  ASSERT_EQ(fleet.size(), 300u);
  std::set<std::string> addresses, names;
  for (size_t i = 0; i < fleet.size(); ++i) {
    EXPECT_EQ(fleet[i].id, static_cast<int64_t>(i) + 1);
    // The last two of 300 are unregistered, which leaves indexes 0 to 297 registered.
    EXPECT_EQ(fleet[i].registered, i < 298);
    EXPECT_TRUE(addresses.insert(fleet[i].address).second) << fleet[i].address;
    // Terminal names start again in each store, so only the pair of store and name is unique.
    EXPECT_TRUE(names.insert(fleet[i].store + "/" + fleet[i].name).second);
    // The catalogue's own format rules accept every name and address.
    const Error format = db::checkFormat(fleet[i].name, fleet[i].store, fleet[i].address);
    EXPECT_FALSE(format) << fleet[i].name << " " << fleet[i].store << " " << fleet[i].address
                         << ": " << format.Message();
  }
  // The address follows the id: id 1 ends in 0.1, and id 256 at index 255 carries over to 1.0.
  EXPECT_EQ(fleet[0].address, "10.0.0.1");
  EXPECT_EQ(fleet[255].address, "10.0.1.0");
}

TEST(GeneratorTest, InvalidOptionsAreRefused) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*change)(Options*);
  };
  const Case cases[] = {
      {"negative records", [](Options* o) { o->records = -1; }},
      {"no terminals", [](Options* o) { o->terminals = 0; }},
      {"no stores", [](Options* o) { o->stores = 0; }},
      {"more stores than terminals", [](Options* o) { o->stores = o->terminals + 1; }},
      {"no days", [](Options* o) { o->days = 0; }},
      {"too many unregistered", [](Options* o) { o->unregistered = o->terminals + 1; }},
      {"end beyond the clock",
       [](Options* o) {
         // Seconds since 1970, which falls in the year 2286.
         o->end = Time{10000000000, 0, 0};
       }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so exactly one option is wrong at a time.
    Options o = Small();
    c.change(&o);
    EXPECT_TRUE(Validate(o)) << c.name;
    Recorder r;
    EXPECT_TRUE(Generate(o, &r)) << c.name;
    // The refusal has to come before the first record reaches the sink.
    EXPECT_TRUE(r.lines.empty()) << c.name;
  }
  // The unchanged options pass, so the refusals above come from the changes alone.
  EXPECT_FALSE(Validate(Small()));
}

// Gives each test a new temporary directory and removes it with its contents afterwards, so files
// from one test cannot be met by another.
class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "scostat-dbgen-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, hence the writable buffer;
    // tmpl holds the real path afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a failed cleanup does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The single value of a query on the file.
  int64_t Count(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    // Opened read-only so that a missing file is an error; the default mode would create an empty
    // database.
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // Returned when the query fails. No row count can equal it, so the caller's comparison fails
    // too.
    int64_t v = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      v = sqlite3_column_int64(st, 0);
    } else {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    }
    // The statement has to go first: sqlite3_close refuses to close a connection that still has
    // one. Both calls accept null.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return v;
  }

  std::string dir_;
};

TEST_F(WriterTest, WritesTheCatalogueAndEveryRecord) {
  Options o = Small();
  o.unregistered = 2;
  const std::string path = dir_ + "/store.db";
  Counts counts;
  const Error err = WriteDatabase(path, o, &counts);
  ASSERT_FALSE(err) << err.Message();

  // The same options again, this time into memory, as the expected content of the file.
  const Recorder r = Generated(o);
  EXPECT_EQ(counts.Records(), o.records);
  EXPECT_EQ(Count(path, "SELECT COUNT(*) FROM ad"), static_cast<int64_t>(r.ads.size()));
  EXPECT_EQ(Count(path, "SELECT COUNT(*) FROM document"), static_cast<int64_t>(r.documents.size()));
  EXPECT_EQ(Count(path, "SELECT COUNT(*) FROM document_payment"), counts.payments);
  // The join drops payments without a receipt, so a total equal to the plain count above shows
  // that every payment refers to an existing one.
  EXPECT_EQ(Count(path,
                  "SELECT COUNT(*) FROM document_payment p JOIN document d ON "
                  "d.id=p.docid"),
            counts.payments);
  EXPECT_EQ(Count(path, "SELECT COUNT(*) FROM intervention"),
            static_cast<int64_t>(r.interventions.size()));
  EXPECT_EQ(Count(path, "SELECT COUNT(*) FROM position"), static_cast<int64_t>(r.positions.size()));
  EXPECT_EQ(Count(path, "SELECT COUNT(*) FROM session"), static_cast<int64_t>(r.sessions.size()));
  // Five registered terminals in three stores; the two others send records
  // but are not in the catalogue.
  EXPECT_EQ(Count(path, "SELECT COUNT(*) FROM cash_store"), 5);
  // Together with the count of 5 this places the unregistered terminals, 6 and 7, at the end.
  EXPECT_EQ(Count(path, "SELECT MAX(cashid) FROM cash_store"), 5);
  EXPECT_EQ(Count(path, "SELECT COUNT(*) FROM store"), 3);
  EXPECT_EQ(Count(path, "SELECT COUNT(DISTINCT cashid) FROM position"), 7);
  // Values land in their columns in the server's encodings.
  const db::Ad& first = r.ads.front();
  // An ad's date is unique within its terminal, so exactly one row can match.
  EXPECT_EQ(Count(path, fmt::format("SELECT COUNT(*) FROM ad WHERE cashid={} AND date='{}' AND "
                                    "duration={} AND number={} AND target_duration={}",
                                    first.Cashid, FormatDb(first.Date), first.Duration, first.Index,
                                    first.TargetDuration)),
            1);
  EXPECT_EQ(Count(path, "SELECT COUNT(*) FROM position WHERE fractional NOT IN (0,1)"), 0);
}

TEST_F(WriterTest, RefusesAnExistingFileAndLeavesNothingOnFailure) {
  const std::string path = dir_ + "/store.db";
  ASSERT_FALSE(WriteDatabase(path, Small(), nullptr));
  const auto size = std::filesystem::file_size(path);
  EXPECT_TRUE(WriteDatabase(path, Small(), nullptr));
  // An unchanged size shows that the refused second call neither truncated the file nor added to
  // it.
  EXPECT_EQ(std::filesystem::file_size(path), size);

  Options bad = Small();
  // Zero days is refused by Validate, and no file may be left at the path.
  bad.days = 0;
  const std::string other = dir_ + "/other.db";
  EXPECT_TRUE(WriteDatabase(other, bad, nullptr));
  EXPECT_FALSE(std::filesystem::exists(other));
}

}  // namespace
}  // namespace dbgen
