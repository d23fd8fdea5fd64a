// Trends: how a period is split into buckets, and the figures through the
// summary tables against the raw rows alone (summaries off) and against
// plain SQL over the whole period, on a generated fleet summarised by
// catch-up and on records added through the write path.
#include "db/trend/trend.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/sqlite/storage.h"
#include "db/stats/stats_test_support.h"
#include "dbgen/writer.h"
#include "server_process.h"

namespace db::stats_test {
namespace {

using common::kHour;
using common::kMinute;
using common::kSecond;

// Checks run in two layers. The plan tests hand fixed periods to PlanTrend and compare the edges
// and start keys with texts written out by hand. The figure tests fill a fresh SQLite store, fold
// most of it into summaries, then plan a period, ask the store for its trend and compare that with
// a second reading of the same rows: the JSON of another read path, or totals counted by the SQL
// in PlainTotals. Folding runs one way, so the unfolded pass has to come first.
const common::Zone kUtc = common::Zone::Fixed(0);
// A fixed 24 hours, not a calendar day: in a zone that changes its offset a day bucket can last 23
// or 25 hours.
constexpr Duration kDay = 24 * kHour;

// RFC 3339 text carries the offset, so an edge at the right instant but shown in the wrong offset
// fails the comparison too.
std::vector<std::string> Edges(const TrendPeriod& p) {
  std::vector<std::string> out;
  for (const Time& t : p.edges) out.push_back(common::FormatRfc3339(t));
  return out;
}

// The limits of 2 and 92 days are inclusive: exactly two days still gives hours, and one Duration
// step more gives days. A size given by the caller wins over the length.
TEST(TrendPlanTest, BucketChosenByLengthOrGiven) {
  const Time from = Utc("2025-02-03T10:30:00Z");
  // The last case also sits close to the bucket limit: 400 days from 10:30 to 10:30 hold 9600
  // whole-hour edges, so 9601 buckets.
  struct Case {
    Duration length;
    std::optional<TrendBucket> given;
    TrendBucket want;
  } cases[] = {
      {kHour, std::nullopt, TrendBucket::kHour},
      {2 * kDay, std::nullopt, TrendBucket::kHour},
      {2 * kDay + 1, std::nullopt, TrendBucket::kDay},
      {92 * kDay, std::nullopt, TrendBucket::kDay},
      {92 * kDay + kSecond, std::nullopt, TrendBucket::kWeek},
      {kHour, TrendBucket::kWeek, TrendBucket::kWeek},
      {400 * kDay, TrendBucket::kHour, TrendBucket::kHour},
  };
  for (const Case& c : cases) {
    TrendPeriod p;
    ASSERT_FALSE(PlanTrend(from, Plus(from, c.length), c.given, kUtc, &p));
    EXPECT_EQ(p.bucket, c.want) << c.length;
  }
}

// Week case traced: 2025-02-05 is day 20124 from 1970, and (20124 + 3) / 7 rounds down to week
// 2875. Week 2876 starts on day 2876 * 7 - 3 = 20129, which is 2025-02-10, the first inner edge.
TEST(TrendPlanTest, EdgesOfAFixedOffset) {
  // In the first case the period ends exactly on 13:00. An edge equal to the end counts as inner
  // only when the end has a fraction of a second, so 13:00 is listed once, as the end, and no
  // empty bucket follows it.
  struct Case {
    int32_t offset;
    const char* from;
    const char* to;
    TrendBucket bucket;
    std::vector<std::string> want;
  } cases[] = {
      {3 * 3600,
       "2025-02-03T10:30:00+03:00",
       "2025-02-03T13:00:00+03:00",
       TrendBucket::kHour,
       {"2025-02-03T10:30:00+03:00", "2025-02-03T11:00:00+03:00", "2025-02-03T12:00:00+03:00",
        "2025-02-03T13:00:00+03:00"}},
      // An edge exactly at from starts the second bucket an hour on.
      {0,
       "2025-02-03T10:00:00Z",
       "2025-02-03T11:30:00.5Z",
       TrendBucket::kHour,
       {"2025-02-03T10:00:00Z", "2025-02-03T11:00:00Z", "2025-02-03T11:30:00.5Z"}},
      {19800,
       "2025-02-28T22:00:00+05:30",
       "2025-03-02T01:00:00+05:30",
       TrendBucket::kDay,
       {"2025-02-28T22:00:00+05:30", "2025-03-01T00:00:00+05:30", "2025-03-02T00:00:00+05:30",
        "2025-03-02T01:00:00+05:30"}},
      // 2025-02-05 is a Wednesday: weeks start on the Mondays after it.
      {0,
       "2025-02-05T08:00:00Z",
       "2025-02-18T00:00:00Z",
       TrendBucket::kWeek,
       {"2025-02-05T08:00:00Z", "2025-02-10T00:00:00Z", "2025-02-17T00:00:00Z",
        "2025-02-18T00:00:00Z"}},
      // Inside one bucket.
      {0,
       "2025-02-03T10:05:00Z",
       "2025-02-03T10:55:00Z",
       TrendBucket::kHour,
       {"2025-02-03T10:05:00Z", "2025-02-03T10:55:00Z"}},
      // Empty and inverted periods have no buckets.
      {0,
       "2025-02-03T10:00:00Z",
       "2025-02-03T10:00:00Z",
       TrendBucket::kHour,
       {"2025-02-03T10:00:00Z"}},
      {0, "2025-02-03T11:00:00Z", "2025-02-03T10:00:00Z", TrendBucket::kDay, {"2025-02-03T11:00:00Z"}},
  };
  // An empty or inverted period is no error: the plan succeeds and holds the start as its one
  // edge, which makes Buckets() zero.
  for (const Case& c : cases) {
    TrendPeriod p;
    ASSERT_FALSE(PlanTrend(Utc(c.from), Utc(c.to), c.bucket, common::Zone::Fixed(c.offset), &p));
    EXPECT_EQ(Edges(p), c.want) << c.from << " " << c.to;
  }
}

// The repeated Berlin hour, traced: at 01:00Z the offset drops from 2 to 1 hours, so the clock
// reads 02:00 again and the hour's number is unchanged. The change of offset alone makes the edge
// there, with key "2024-10-27 01". In spring the clock jumps from 02:00 to 03:00 at 01:00Z, so one
// edge stands for both and is shown as 03:00+02:00.
TEST(TrendPlanTest, EdgesOfAZone) {
  struct Case {
    const char* zone;
    const char* from;
    const char* to;
    TrendBucket bucket;
    std::vector<std::string> want;
    std::vector<std::string> keys;  // start keys of the inner edges
  } cases[] = {
      // Moscow's days begin at 21:00Z; the bounds are shown in the zone.
      {"Europe/Moscow",
       "2024-05-05T21:00:00Z",
       "2024-05-07T21:00:00Z",
       TrendBucket::kDay,
       {"2024-05-06T00:00:00+03:00", "2024-05-07T00:00:00+03:00", "2024-05-08T00:00:00+03:00"},
       {"2024-05-06 21"}},
      // Berlin's autumn change: days of 24, 25 and 24 hours.
      {"Europe/Berlin",
       "2024-10-25T22:00:00Z",
       "2024-10-28T23:00:00Z",
       TrendBucket::kDay,
       {"2024-10-26T00:00:00+02:00", "2024-10-27T00:00:00+02:00", "2024-10-28T00:00:00+01:00",
        "2024-10-29T00:00:00+01:00"},
       {"2024-10-26 22", "2024-10-27 23"}},
      // The spring change: 24, 23 and 24 hours.
      {"Europe/Berlin",
       "2024-03-29T23:00:00Z",
       "2024-04-01T22:00:00Z",
       TrendBucket::kDay,
       {"2024-03-30T00:00:00+01:00", "2024-03-31T00:00:00+01:00", "2024-04-01T00:00:00+02:00",
        "2024-04-02T00:00:00+02:00"},
       {"2024-03-30 23", "2024-03-31 22"}},
      // The hour set back is a bucket of its own: 02:00 twice.
      {"Europe/Berlin",
       "2024-10-26T23:00:00Z",
       "2024-10-27T03:00:00Z",
       TrendBucket::kHour,
       {"2024-10-27T01:00:00+02:00", "2024-10-27T02:00:00+02:00", "2024-10-27T02:00:00+01:00",
        "2024-10-27T03:00:00+01:00", "2024-10-27T04:00:00+01:00"},
       {"2024-10-27", "2024-10-27 01", "2024-10-27 02"}},
      // The hour skipped in spring has no bucket.
      {"Europe/Berlin",
       "2024-03-31T00:00:00Z",
       "2024-03-31T02:00:00Z",
       TrendBucket::kHour,
       {"2024-03-31T01:00:00+01:00", "2024-03-31T03:00:00+02:00", "2024-03-31T04:00:00+02:00"},
       {"2024-03-31 01"}},
      // Half-hour and quarter-hour offsets.
      {"Asia/Kolkata",
       "2024-05-06T10:00:00Z",
       "2024-05-06T12:00:00Z",
       TrendBucket::kHour,
       {"2024-05-06T15:30:00+05:30", "2024-05-06T16:00:00+05:30", "2024-05-06T17:00:00+05:30",
        "2024-05-06T17:30:00+05:30"},
       {"2024-05-06 10:30", "2024-05-06 11:30"}},
      {"Asia/Kathmandu",
       "2024-05-06T00:00:00Z",
       "2024-05-07T00:00:00Z",
       TrendBucket::kDay,
       {"2024-05-06T05:45:00+05:45", "2024-05-07T00:00:00+05:45", "2024-05-07T05:45:00+05:45"},
       {"2024-05-06 18:15"}},
      // 2025-02-05 is a Wednesday: the zone's Mondays.
      {"Asia/Vladivostok",
       "2025-02-05T08:00:00Z",
       "2025-02-18T00:00:00Z",
       TrendBucket::kWeek,
       {"2025-02-05T18:00:00+10:00", "2025-02-10T00:00:00+10:00", "2025-02-17T00:00:00+10:00",
        "2025-02-18T10:00:00+10:00"},
       {"2025-02-09 14", "2025-02-16 14"}},
      {"UTC",
       "2025-02-27T10:30:00+03:00",
       "2025-03-01T00:00:00Z",
       TrendBucket::kDay,
       {"2025-02-27T07:30:00Z", "2025-02-28T00:00:00Z", "2025-03-01T00:00:00Z"},
       {"2025-02-28"}},
      // Bounds are instants: the same instant in another offset is empty.
      {"Europe/Moscow",
       "2025-02-27T10:00:00+03:00",
       "2025-02-27T07:00:00Z",
       TrendBucket::kHour,
       {"2025-02-27T10:00:00+03:00"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.from + " " + c.to);
    // Load gives no value for a zone it cannot provide, so the check must stop the test before
    // *zone is read.
    const std::optional<common::Zone> zone = common::Zone::Load(c.zone);
    ASSERT_TRUE(zone);
    TrendPeriod p;
    ASSERT_FALSE(PlanTrend(Utc(c.from), Utc(c.to), c.bucket, *zone, &p));
    EXPECT_EQ(Edges(p), c.want);
    std::vector<std::string> keys;
    // Starts at 1 because bucket 0 begins at the period's own start, which has no key, and stops
    // before the last edge, the period's end. Keys are in UTC and lose only trailing zero parts:
    // "2024-05-06 21:00:00" becomes "2024-05-06 21", while 18:15:00 keeps its minutes and midnight
    // shrinks to the date.
    for (size_t i = 1; i < p.Buckets(); ++i) keys.push_back(p.StartKey(i));
    EXPECT_EQ(keys, c.keys);
  }
}

// The limit counts buckets, not edges: 10000 buckets have 9999 inner edges.
TEST(TrendPlanTest, TooManyBuckets) {
  TrendPeriod p;
  const Time from = Utc("2024-01-01T00:00:00Z");
  EXPECT_FALSE(PlanTrend(from, Plus(from, 10000 * kHour), TrendBucket::kHour, kUtc, &p));
  EXPECT_EQ(p.Buckets(), 10000u);
  // One step past 10000 hours gives the end a fraction of a second, so the edge at hour 10000 now
  // lies inside the period and would open bucket 10001.
  EXPECT_TRUE(PlanTrend(from, Plus(from, 10000 * kHour + 1), TrendBucket::kHour, kUtc, &p)
                  .Is(ErrTrendTooManyBuckets));
  // With no size given a period this long gets weeks, the coarsest size, and still exceeds the
  // limit; 10000 weeks are about 191 years. An automatic choice therefore does not rule out the
  // error.
  EXPECT_TRUE(PlanTrend(Time::Zero(), from, std::nullopt, kUtc, &p).Is(ErrTrendTooManyBuckets));
}

// ---- Figures --------------------------------------------------------------------

std::string TrendJson(SqliteStorage* s, TrendScope scope, int64_t id, const TrendPeriod& p,
                      Error* err) {
  // A failed trend gives an empty text and sets err. Callers must check err before comparing
  // texts, or two failures would look like two equal answers.
  Trend t;
  *err = s->Trend(scope, id, p, &t);
  std::string json;
  if (!*err) {
    EXPECT_FALSE(WriteJson(t, &json));
  }
  return json;
}

// The id is a store's or a terminal's number depending on scope; the fleet's entry passes 0.
struct Scope {
  TrendScope scope;
  int64_t id;
};

// Totals of a period by plain SQL, in the window rules of the statistics.
struct Totals {
  // Plain 64-bit totals are enough for the small generated fleet; the trend's own sums are 128
  // bits wide and are narrowed in Summed.
  int64_t documents = 0, document_sum = 0, document_time = 0, positions = 0, interventions = 0,
          ads = 0, ad_time = 0, sessions = 0;
  int64_t session_time = 0;  // clipped to the period
};

Totals PlainTotals(testing::RawDb& raw, const Time& from, const Time& to,
                   const std::string& filter) {
  // The bounds go into the SQL as text and are compared as text with the stored UTC dates, so
  // callers convert them with Utc() first.
  const std::string f = "'" + common::FormatDb(from) + "'", t = "'" + common::FormatDb(to) + "'";
  // An aggregate without GROUP BY returns exactly one row, so index 0 exists even when nothing
  // matches. SUM over no rows is NULL, which is no number for stoll; hence the IFNULL around the
  // sums.
  auto one = [&](const std::string& sql) { return std::stoll(raw.Texts(sql)[0]); };
  // Both comparisons are strict, so a record dated exactly on a bound is not counted. The filter
  // is appended as it stands and must be empty or begin with " AND ".
  auto window = [&](const char* date) {
    return std::string(" WHERE ") + date + " > " + f + " AND " + date + " < " + t + filter;
  };
  Totals x;
  x.documents = one("SELECT COUNT(*) FROM document" + window("date"));
  x.document_sum = one("SELECT IFNULL(SUM(sum), 0) FROM document" + window("date"));
  x.document_time = one("SELECT IFNULL(SUM(duration), 0) FROM document" + window("date"));
  x.positions = one("SELECT COUNT(*) FROM position" + window("date"));
  x.interventions = one("SELECT COUNT(*) FROM intervention" + window("date"));
  x.ads = one("SELECT COUNT(*) FROM ad" + window("date"));
  x.ad_time = one("SELECT IFNULL(SUM(duration), 0) FROM ad" + window("date"));
  // Sessions are counted by their begin alone, while their time below is taken from every session
  // overlapping the period. One that began earlier adds time but no count.
  x.sessions = one("SELECT COUNT(*) FROM session" + window("begin"));
  // Clock readings: the texts' own, offsets ignored.
  auto reading = [](const Time& v) {
    // Widening to 128 bits comes before the multiplication: nanoseconds since 1970 pass the 64-bit
    // range in the year 2262.
    return (static_cast<TrendInt>(v.seconds) + v.offset) * 1000000000 + v.nanos;
  };
  const TrendInt lo = reading(from), hi = reading(to);
  // The condition end >= begin leaves out reversed sessions, such as the one added in SetUp: it
  // adds to the count above but has no time.
  for (const std::string& row :
       raw.Texts("SELECT begin || '|' || end FROM session WHERE end >= begin AND end > " + f +
                 " AND begin < " + t + filter)) {
    const size_t bar = row.find('|');
    // Clips the session to the period. For one from 23:30 to 01:10 and a period ending at
    // midnight, e becomes 00:00 and 30 minutes are added.
    const TrendInt b = std::max(reading(common::ParseDb(row.substr(0, bar))), lo);
    const TrendInt e = std::min(reading(common::ParseDb(row.substr(bar + 1))), hi);
    // A session spanning the instant of an empty period still matches the query, but both ends
    // clip to that instant and nothing is added.
    if (e > b) x.session_time += static_cast<int64_t>(e - b);
  }
  return x;
}

// Buckets adjoin without gaps or overlap, so the clipped session times of a session cut by several
// edges add up to its time clipped to the whole period. That is why the sums can be compared with
// PlainTotals.
Totals Summed(const Trend& t) {
  Totals x;
  for (const TrendFigures& b : t.buckets) {
    x.documents += b.documents;
    x.document_sum += static_cast<int64_t>(b.document_sum);
    x.document_time += static_cast<int64_t>(b.document_time);
    x.positions += b.positions;
    int64_t by_type = 0;
    for (int64_t n : b.intervention_types) by_type += n;
    EXPECT_EQ(by_type, b.interventions) << "the generator's types are all known";
    x.interventions += b.interventions;
    x.ads += b.ads;
    x.ad_time += static_cast<int64_t>(b.ad_time);
    x.sessions += b.sessions;
    x.session_time += static_cast<int64_t>(b.session_time);
  }
  return x;
}

// Uses EXPECT rather than ASSERT so that one bad case reports all its differing figures; what
// names the case in the output.
void ExpectTotals(const Totals& want, const Totals& got, const std::string& what) {
  EXPECT_EQ(want.documents, got.documents) << what;
  EXPECT_EQ(want.document_sum, got.document_sum) << what;
  EXPECT_EQ(want.document_time, got.document_time) << what;
  EXPECT_EQ(want.positions, got.positions) << what;
  EXPECT_EQ(want.interventions, got.interventions) << what;
  EXPECT_EQ(want.ads, got.ads) << what;
  EXPECT_EQ(want.ad_time, got.ad_time) << what;
  EXPECT_EQ(want.sessions, got.sessions) << what;
  EXPECT_EQ(want.session_time, got.session_time) << what;
}

// Periods over the generated days: odd instants, +03:00, on hour and day
// edges, inside one hour, across midnight, empty.
std::vector<std::pair<Time, Time>> Periods(const Time& end) {
  // With end at 2025-03-01 the start is 2025-02-26 00:00Z, so an offset of 40 hours means
  // 2025-02-27 16:00Z.
  const Time start = Plus(end, -3 * kDay);
  // Changes only the offset shown, not the instant: 09:00Z becomes 12:00+03:00.
  auto plus3 = [](const Time& t) { return Time{t.seconds, t.nanos, 3 * 3600}; };
  // The fourth period ends, and the sixth runs across, midnight of 2025-02-28, where SetUp puts a
  // receipt: the strict bound leaves it out of the fourth, and the sixth has to count it.
  return {
      {Plus(start, -kDay), Plus(end, kDay)},
      {Plus(start, 7 * kHour + 13 * kMinute + 7), Plus(end, -5 * kHour - 1)},
      {plus3(Plus(start, 9 * kHour + 1)), plus3(Plus(end, -kHour))},
      {Plus(start, 24 * kHour), Plus(start, 48 * kHour)},
      {Plus(start, 30 * kHour + 5 * kMinute), Plus(start, 30 * kHour + 55 * kMinute)},
      {Plus(start, 40 * kHour + 30 * kMinute), Plus(start, 50 * kHour + 30 * kMinute)},
      {Plus(start, 40 * kHour), Plus(start, 40 * kHour)},
      // Hours whose key's successor is no hour ("09" -> "0:", "23" -> "24").
      {Plus(start, 9 * kHour + 30 * kMinute), Plus(start, 33 * kHour + 10 * kMinute)},
      {plus3(Plus(start, 20 * kHour + 45 * kMinute)), Plus(start, 47 * kHour)},
  };
}

class TrendFiguresTest : public ::testing::Test {
 protected:
  // The order matters: the generated rows are folded until no step is left, and only then are the
  // late records added, so they start out in the tail. Added before the loop they would be folded
  // too, and the tail would go untested.
  void SetUp() override {
    path_ = dir_.File("store.db");
    ASSERT_FALSE(dbgen::WriteDatabase(path_, SmallFleet(21), nullptr));
    ASSERT_FALSE(SqliteStorage::Open(path_, &s_));
    for (bool done = false; !done;) ASSERT_FALSE(s_->SummarizeStep(&done));
    // Late records through the write path: sessions across hour and day
    // edges, one reversed, a receipt and an intervention at an edge.
    const Time day = Plus(end_, -kDay);
    // The first session runs from 23:30 to 01:10, so in UTC hours it gives 30, 60 and 10 minutes
    // to three buckets but counts once, in the first. The receipt lies exactly on midnight and
    // belongs to the bucket that starts there.
    std::vector<Record> group = {
        Session{0, 1, Plus(day, -30 * kMinute), Plus(day, 70 * kMinute)},
        Session{0, 2, Plus(day, 10 * kHour + 1), Plus(day, 10 * kHour + 2 * kMinute)},
        Session{0, 3, Plus(day, 12 * kHour), Plus(day, 11 * kHour)},
        Document{0, 2, day, 5 * kSecond, 0, 0, 0, 0, 0, 12345},
        Intervention{0, 4, Plus(day, kHour), 2, kSecond, 0, 0, "Позовите кассира"},
    };
    std::vector<Error> errs;
    // Errors come back in errs, so each is checked. The reversed session must be accepted as well,
    // or the tests would not cover it.
    s_->RecordsAdd(group, &errs);
    for (const Error& err : errs) ASSERT_FALSE(err) << err.Message();
  }

  const Time end_ = Utc("2025-03-01T00:00:00Z");
  // Members are destroyed in reverse order, so s_ lets go of the database before dir_ goes.
  testsupport::TempDir dir_;
  std::string path_;
  std::unique_ptr<SqliteStorage> s_;
};

TEST_F(TrendFiguresTest, SummariesAnswerAsTheRawRowsAndBucketsSumToThePeriod) {
  testing::RawDb raw(path_);
  const std::vector<Scope> scopes = {{TrendScope::kAll, 0},
                                     {TrendScope::kStore, 1},
                                     {TrendScope::kStore, 2},
                                     {TrendScope::kCash, 1},
                                     {TrendScope::kCash, 4}};
  // The late records read from the tail, then folded.
  for (const bool folded : {false, true}) {
    SCOPED_TRACE(folded ? "late records folded" : "late records in the tail");
    // In the first pass done starts as true and the loop is skipped, leaving the late records
    // unfolded.
    for (bool done = !folded; !done;) ASSERT_FALSE(s_->SummarizeStep(&done));
    // In UTC (day rows serve), at whole hours (hour rows serve) and at a
    // half hour (raw rows only).
    for (const char* zone_name : {"UTC", "Europe/Moscow", "Asia/Kolkata"}) {
      const std::optional<common::Zone> zone = common::Zone::Load(zone_name);
      ASSERT_TRUE(zone.has_value());
      for (auto [from, to] : Periods(end_)) {
        // The bounds are instants, compared in the stored UTC form.
        from = from.Utc(), to = to.Utc();
        // Bucket size is given, not chosen by length, so short periods are also tried with weeks
        // and long ones with hours.
        for (TrendBucket bucket : {TrendBucket::kHour, TrendBucket::kDay, TrendBucket::kWeek}) {
          TrendPeriod p;
          ASSERT_FALSE(PlanTrend(from, to, bucket, *zone, &p));
          for (const Scope& sc : scopes) {
            const std::string what = common::FormatRfc3339(from) + " " + common::FormatRfc3339(to) +
                                     " " + std::string(TrendBucketName(bucket)) + " scope " +
                                     std::to_string(static_cast<int>(sc.scope)) + " id " +
                                     std::to_string(sc.id) + " zone " + zone_name;
            Error fast_err, plain_err;
            s_->UseSummaries(true);
            const std::string fast = TrendJson(s_.get(), sc.scope, sc.id, p, &fast_err);
            s_->UseSummaries(false);
            const std::string plain = TrendJson(s_.get(), sc.scope, sc.id, p, &plain_err);
            // Switched back on before the checks, so the trend read for the totals below uses
            // summaries again.
            s_->UseSummaries(true);
            ASSERT_FALSE(fast_err) << what << fast_err.Message();
            ASSERT_FALSE(plain_err) << what;
            // Comparing the JSON covers edges, averages and utilisation too, which the totals
            // leave out. Agreement here shows only that both paths give the same answer; the
            // totals below catch a mistake they share.
            EXPECT_EQ(fast, plain) << what;

            Trend t;
            ASSERT_FALSE(s_->Trend(sc.scope, sc.id, p, &t));
            std::string filter;
            // The fleet's filter stays empty so that rows of terminals missing from the catalogue
            // count there; this subquery cannot find them for a store.
            if (sc.scope == TrendScope::kStore) {
              filter = " AND cashid IN (SELECT cashid FROM cash WHERE storeid = " +
                       std::to_string(sc.id) + ")";
            }
            if (sc.scope == TrendScope::kCash) filter = " AND cashid = " + std::to_string(sc.id);
            ExpectTotals(PlainTotals(raw, from, to, filter), Summed(t), what);
          }
        }
      }
    }
  }
}

// Every terminal's trend in one pass (per-terminal summary rows, the raw
// sessions for their time inside buckets) is the terminal's own trend
// (read raw), the unregistered terminal's included, and the terminals add
// up to the fleet.
TEST_F(TrendFiguresTest, EveryTerminalInOnePassAsItsOwnTrend) {
  testing::RawDb raw(path_);
  for (const bool folded : {false, true}) {
    SCOPED_TRACE(folded ? "late records folded" : "late records in the tail");
    for (bool done = !folded; !done;) ASSERT_FALSE(s_->SummarizeStep(&done));
    for (const char* zone_name : {"UTC", "Europe/Moscow", "Asia/Kolkata"}) {
      const std::optional<common::Zone> zone = common::Zone::Load(zone_name);
      ASSERT_TRUE(zone.has_value());
      for (auto [from, to] : Periods(end_)) {
        from = from.Utc(), to = to.Utc();
        for (TrendBucket bucket : {TrendBucket::kHour, TrendBucket::kDay}) {
          TrendPeriod p;
          ASSERT_FALSE(PlanTrend(from, to, bucket, *zone, &p));
          const std::string what = common::FormatRfc3339(from) + " " +
                                   common::FormatRfc3339(to) + " " +
                                   std::string(TrendBucketName(bucket)) + " zone " + zone_name;
          std::map<int64_t, Trend> by_cash;
          ASSERT_FALSE(s_->TrendByCash(p, &by_cash)) << what;
          Totals sum;
          // Walks only the terminals returned. One wrongly left out shows up in the fleet
          // comparison after the loop, where the sum would fall short.
          for (auto& [cash, trend] : by_cash) {
            const std::string which = what + " terminal " + std::to_string(cash);
            const Totals t = Summed(trend);
            ExpectTotals(PlainTotals(raw, from, to, " AND cashid = " + std::to_string(cash)), t,
                         which);
            // Terminal 6 has records but is not in the catalogue, so asking for its own trend
            // fails with ErrCashNotFound. It is checked against plain SQL alone.
            if (cash != 6) {
              Error err;
              std::string own = TrendJson(s_.get(), TrendScope::kCash, cash, p, &err);
              ASSERT_FALSE(err) << which;
              std::string json;
              ASSERT_FALSE(WriteJson(trend, &json));
              // Equal JSON also means equal utilisation, so each trend must be measured against
              // its own terminal and not against the fleet.
              EXPECT_EQ(json, own) << which;
            }
            sum.documents += t.documents, sum.document_sum += t.document_sum;
            sum.document_time += t.document_time, sum.positions += t.positions;
            sum.interventions += t.interventions, sum.ads += t.ads, sum.ad_time += t.ad_time;
            sum.sessions += t.sessions, sum.session_time += t.session_time;
          }
          const std::string fleet;  // no filter
          ExpectTotals(PlainTotals(raw, from, to, fleet), sum, what + " fleet");
        }
      }
    }
  }
}

// The period is valid, so the errors can come only from the scope, and each kind of scope has its
// own error.
TEST_F(TrendFiguresTest, UnknownStoreOrTerminal) {
  TrendPeriod p;
  ASSERT_FALSE(PlanTrend(Plus(end_, -kDay), end_, std::nullopt, kUtc, &p));
  Trend t;
  EXPECT_TRUE(s_->Trend(TrendScope::kStore, 99, p, &t).Is(ErrStoreNotFound));
  // The unregistered terminal sends records but is not in the catalogue.
  EXPECT_TRUE(s_->Trend(TrendScope::kCash, 6, p, &t).Is(ErrCashNotFound));
}

}  // namespace
}  // namespace db::stats_test
