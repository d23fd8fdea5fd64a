// The trend routes against the real server on a generated fleet: buckets
// sum exactly to the period's totals (the plain statements' figures and
// SQL over the file), a store's buckets are the sums of its terminals',
// the bucket size and edges, and the errors.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api_client.h"
#include "common/time.h"
#include "dbgen/writer.h"
#include "server_process.h"

namespace apitest {
namespace {

using testsupport::ServerOptions;
using testsupport::ServerProcess;
using testsupport::TempDir;

// Six terminals (the last not in the catalogue) in two stores, three days
// up to 2025-03-01.
class TrendApi : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share one server and one generated file. The file
  // is written before the server starts in its directory, and a test that adds something through
  // the API has to remove it again, or later tests see it.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    dbgen::Options o;
    o.records = 8000;
    // Other tests rest on these numbers: ids 1 and 2 are the stores, store 9 does not exist, and
    // terminal 6, the unregistered one, has records but answers 404 by id.
    o.terminals = 6;
    o.unregistered = 1;
    o.stores = 2;
    o.days = 3;
    o.seed = 5;
    // With three days before this end the records begin about 2025-02-26, which is why the periods
    // used below lie around the last days of February.
    o.end = *common::ParseRfc3339("2025-03-01T00:00:00Z");
    ASSERT_FALSE(dbgen::WriteDatabase(dir_->File("store.db"), o, nullptr));
    ServerOptions options;
    options.workdir = dir_->path();
    server_ = new ServerProcess(options);
    ASSERT_TRUE(server_->WaitHttpReady()) << server_->Log();
  }
  static void TearDownTestSuite() {
    // The server goes first because it works inside the directory that dir_ owns.
    delete server_;
    server_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }

  // The first column of the first row of sql over the file, as an integer.
  static int64_t Sql(const std::string& sql) {
    // Opens its own read-only connection for each call, beside the running server, so the figure
    // is independent of the server's statements. A SUM over no rows is NULL, which SQLite reads as
    // 0, the same as an empty trend's total.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(dir_->File("store.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    int64_t v = 0;
    if (sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
    // The statement must be finalized before the close: sqlite3_close refuses a connection that
    // still has one.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return v;
  }
  // Every (begin, end) of the sessions matching `where`.
  static std::vector<std::pair<std::string, std::string>> Sessions(const std::string& where) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(dir_->File("store.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, ("SELECT begin, end FROM session WHERE " + where).c_str(), -1, &st,
                       nullptr);
    std::vector<std::pair<std::string, std::string>> out;
    while (sqlite3_step(st) == SQLITE_ROW) {
      // The text pointers hold only until the next step or the finalize, so both columns are
      // copied into strings here.
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                       reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

  // Static because the suite-level set-up and tear-down are static, and because gtest makes a new
  // fixture object for each test while the server has to outlive them all.
  static TempDir* dir_;
  static ServerProcess* server_;
};

TempDir* TrendApi::dir_ = nullptr;
ServerProcess* TrendApi::server_ = nullptr;

std::string Body(const std::string& from, const std::string& to, const std::string& bucket = "",
                 const std::string& tz = "") {
  // An empty bucket or tz leaves its field out of the request, so the server picks the size or the
  // zone itself. Body("a", "b", "day") gives {"from":"a","to":"b","bucket":"day"}. The values are
  // pasted in without escaping, so they must hold no quotes or backslashes.
  std::string body = R"({"from":")" + from + R"(","to":")" + to + "\"";
  if (!bucket.empty()) body += R"(,"bucket":")" + bucket + "\"";
  if (!tz.empty()) body += R"(,"tz":")" + tz + "\"";
  return body + "}";
}

// The sum of one figure over the buckets.
int64_t Total(const Json& trend, const std::string& pointer) {
  // The pointer is resolved inside each bucket, so "/ad/count" reads bucket["ad"]["count"]. A
  // trend without buckets sums to 0.
  int64_t sum = 0;
  for (const Json& b : trend["buckets"]) sum += b[Json::json_pointer(pointer)].get<int64_t>();
  return sum;
}

// Each period is checked twice: against the statistics routes and against SQL over the file. The
// first period starts inside a day and the hourly ones inside an hour, so cut first buckets are
// summed too, and a record lost or counted twice at an edge shows in the totals.
TEST_F(TrendApi, BucketsSumToThePeriodTotals) {
  const struct {
    const char* from;
    const char* to;
    const char* bucket;
    const char* tz;
  } periods[] = {
      {"2025-02-25T07:13:00.5Z", "2025-03-01T00:00:00Z", "day", ""},
      {"2025-02-20T00:00:00Z", "2025-03-05T00:00:00Z", "week", ""},
      // In a zone the bounds are instants, as the statistics read theirs.
      {"2025-02-27T09:30:00+03:00", "2025-02-28T13:45:10+03:00", "hour", "Europe/Moscow"},
      {"2025-02-26T00:00:00+05:30", "2025-03-01T00:00:00+05:30", "day", "Asia/Kolkata"},
      {"2025-02-25T22:10:00-05:00", "2025-02-28T18:00:00Z", "hour", "Asia/Kathmandu"},
  };
  for (const auto& p : periods) {
    SCOPED_TRACE(std::string(p.from) + " " + p.to + " " + p.bucket + " " + p.tz);
    const Answer a = Post(*server_, "/api/trend", Body(p.from, p.to, p.bucket, p.tz));
    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_EQ(a.json["bucket"], p.bucket);
    ASSERT_FALSE(a.json["buckets"].empty());
    // The statistics get the same bounds but neither bucket nor tz: the zone moves only the edges
    // between buckets, not the instants the period runs between.
    const Answer stats = Post(*server_, "/api/stats", Body(p.from, p.to));
    ASSERT_EQ(stats.status, 200) << stats.body;
    const Answer types = Post(*server_, "/api/intervention", Body(p.from, p.to));
    ASSERT_EQ(types.status, 200) << types.body;

    // Against the statistics routes.
    EXPECT_EQ(Total(a.json, "/ad/count"), stats.json["ad"]["count"].get<int64_t>());
    EXPECT_EQ(Total(a.json, "/ad/duration_sum"), stats.json["ad"]["duration_sum"].get<int64_t>());
    EXPECT_EQ(Total(a.json, "/document/duration_sum"),
              stats.json["document"]["duration_sum"].get<int64_t>());
    EXPECT_EQ(Total(a.json, "/intervention/count"), stats.json["interventions"].get<int64_t>());
    // The type names come from the answer itself, and each must also be a field of the trend's
    // intervention block under the same name.
    for (const auto& [type, block] : types.json["types"].items()) {
      EXPECT_EQ(Total(a.json, "/intervention/" + type), block["interventions"].get<int64_t>())
          << type;
    }
    // Against SQL over the file, in the same window rules (bounds read as
    // their instants in UTC).
    auto stored = [&](const char* bound) {
      return common::FormatDb(common::ParseRfc3339(bound)->Utc());
    };
    const std::string from = stored(p.from);
    const std::string to = stored(p.to);
    // Both ends are open: a record exactly at from or at to is outside the period. The trend has
    // to keep the same rule at its outer edges for the counts to agree.
    auto window = [&](const std::string& date) {
      return " WHERE " + date + " > '" + from + "' AND " + date + " < '" + to + "'";
    };
    EXPECT_EQ(Total(a.json, "/document/count"),
              Sql("SELECT COUNT(*) FROM document" + window("date")));
    EXPECT_EQ(Total(a.json, "/document/sum"),
              Sql("SELECT SUM(sum) FROM document" + window("date")));
    EXPECT_EQ(Total(a.json, "/position/count"),
              Sql("SELECT COUNT(*) FROM position" + window("date")));
    EXPECT_EQ(Total(a.json, "/session/count"),
              Sql("SELECT COUNT(*) FROM session" + window("begin")));
    // Session time clipped to the period.
    auto reading = [](const std::string& text) {
      const common::Time t = common::ParseDb(text);
      return (t.seconds + t.offset) * 1000000000 + t.nanos;
    };
    const int64_t lo = reading(from), hi = reading(to);
    int64_t inside = 0;
    // Picks the sessions that overlap the period, not just those that begin in it. One that began
    // before from adds time to duration_sum but nothing to count, which goes by begin alone.
    for (const auto& [b, e] :
         Sessions("end >= begin AND end > '" + from + "' AND begin < '" + to + "'")) {
      // The part of a session inside the period. With from at 03:10, a session from 03:00 to 03:20
      // adds min(03:20, to) - 03:10, ten minutes. The zero keeps a session with no overlap from
      // taking time away.
      inside += std::max<int64_t>(0, std::min(reading(e), hi) - std::max(reading(b), lo));
    }
    // Guards against an empty comparison: if no session overlapped the period, 0 would equal 0
    // below and prove nothing.
    EXPECT_GT(inside, 0);
    EXPECT_EQ(Total(a.json, "/session/duration_sum"), inside);
  }
}

// Without from a trend starts just before its scope's first stored record
// (over all time, not from 1970): a second before it, the buckets holding
// every record up to `to`; a scope without records has no buckets.
TEST_F(TrendApi, WithoutFromTheTrendStartsAtTheFirstRecord) {
  const std::string to = "2025-03-05T00:00:00Z";
  const Answer a = Post(*server_, "/api/trend", R"({"to":")" + to + R"(","tz":"UTC"})");
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_FALSE(a.json["buckets"].empty()) << a.body;
  const common::Time from = *common::ParseRfc3339(a.json["buckets"][0]["from"].get<std::string>());
  // tz is UTC in this request, so the first bucket's start can be formatted into the stored form
  // without a conversion.
  const std::string lo = common::FormatDb(from);
  const std::string hi = common::FormatDb(common::Time{from.seconds + 1, 0, 0});
  // Two sums over all five tables: records at or before the start, which must be none, and records
  // up to the next whole second, which must be some. Together they pin the start to just before
  // the earliest record. It has to lie before that record, since a period leaves out a record
  // exactly at its from.
  int64_t at_or_before = 0, first_second = 0;
  for (const auto& [table, date] : {std::pair{"ad", "date"}, {"document", "date"},
                                    {"intervention", "date"}, {"position", "date"},
                                    {"session", "begin"}}) {
    const std::string t = std::string(" FROM ") + table + " WHERE " + date;
    at_or_before += Sql("SELECT COUNT(*)" + t + " <= '" + lo + "'");
    first_second += Sql("SELECT COUNT(*)" + t + " > '" + lo + "' AND " + date + " <= '" + hi + "'");
  }
  EXPECT_EQ(at_or_before, 0);
  EXPECT_GT(first_second, 0);
  // Days from there: the generated three days and a few empty ones.
  EXPECT_EQ(a.json["bucket"], "day");
  // Seven days lie between 2025-02-26 and `to`, and the limit leaves a little room for an earlier
  // first record. A trend counted from 1970 would have nearly three thousand weeks instead.
  EXPECT_LE(a.json["buckets"].size(), 9u);
  // The SQL needs only the upper bound, as no record precedes the trend's start.
  EXPECT_EQ(Total(a.json, "/document/count"),
            Sql("SELECT COUNT(*) FROM document WHERE date < '" +
                common::FormatDb(*common::ParseRfc3339(to)) + "'"));

  const Answer store = Post(*server_, "/api/store/1/trend", R"({"to":")" + to + R"("})");
  ASSERT_EQ(store.status, 200) << store.body;
  // A store's records are part of the fleet's, so its first one can be no earlier; an equal start
  // is allowed, since the fleet's first record may belong to this store.
  EXPECT_FALSE(*common::ParseRfc3339(store.json["buckets"][0]["from"].get<std::string>()) < from);

  const Answer added = Post(*server_, "/api/store/add", R"({"name":"Пустой магазин"})");
  ASSERT_EQ(added.status, 200) << added.body;
  const Answer empty = Post(*server_, "/api/store/" + std::to_string(int64_t(added.json["id"])) +
                                          "/trend",
                            R"({"to":")" + to + R"("})");
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_TRUE(empty.json["buckets"].empty()) << empty.body;
  // Takes the added store out again, so that the tests sharing this server find the two generated
  // stores alone.
  Post(*server_, "/api/store/" + std::to_string(int64_t(added.json["id"])) + "/remove");
}

TEST_F(TrendApi, AStoreIsTheSumOfItsTerminals) {
  const Answer list = Post(*server_, "/api/cash/list");
  ASSERT_EQ(list.status, 200);
  // The bucket is fixed to hours so that the store and its terminals are cut at the same edges and
  // index i means the same hour in every answer. From 10:00 on the 26th to 20:00 on the 28th is 48
  // + 10 = 58 buckets.
  const std::string body = Body("2025-02-26T10:00:00Z", "2025-02-28T20:00:00Z", "hour");
  // Figures that add up across terminals. The averages are left out because they do not, and
  // utilisation is compared separately.
  const char* counts[] = {"/document/count",
                          "/document/sum",
                          "/document/duration_sum",
                          "/position/count",
                          "/intervention/count",
                          "/intervention/help",
                          "/ad/count",
                          "/ad/duration_sum",
                          "/session/count",
                          "/session/duration_sum"};
  for (int64_t store : {1, 2}) {
    SCOPED_TRACE("store " + std::to_string(store));
    const Answer s = Post(*server_, "/api/store/" + std::to_string(store) + "/trend", body);
    ASSERT_EQ(s.status, 200) << s.body;
    std::vector<Json> terminals;
    for (const Json& c : list.json["list"]) {
      if (c["storeid"] != store) continue;
      const Answer t = Post(*server_, "/api/cash/" + c["id"].dump() + "/trend", body);
      ASSERT_EQ(t.status, 200) << t.body;
      terminals.push_back(t.json);
    }
    // With a single terminal the sum would be that terminal's own trend, and adding would go
    // untested.
    ASSERT_GE(terminals.size(), 2u);
    const Json& buckets = s.json["buckets"];
    ASSERT_EQ(buckets.size(), 58u);
    int64_t busy = 0;
    for (size_t i = 0; i < buckets.size(); ++i) {
      double utilisation = 0;
      for (const Json& t : terminals)
        utilisation += t["buckets"][i]["session"]["utilisation"].get<double>();
      // Utilisation is a share of the terminals' time, so the store's is the mean of theirs: 0.5
      // and 0.25 give 0.375, and times two terminals that is 0.75 again. The tolerance covers
      // floating-point rounding; the integer figures below must match exactly.
      EXPECT_NEAR(buckets[i]["session"]["utilisation"].get<double>() * terminals.size(),
                  utilisation, 1e-9);
      for (const char* pointer : counts) {
        int64_t sum = 0;
        for (const Json& t : terminals)
          sum += t["buckets"][i][Json::json_pointer(pointer)].get<int64_t>();
        EXPECT_EQ(buckets[i][Json::json_pointer(pointer)].get<int64_t>(), sum) << i << pointer;
      }
      // Adds 1 for each hour with documents. More than ten are required, so the equalities above
      // are not merely between zeros.
      busy += buckets[i]["document"]["count"].get<int64_t>() > 0;
    }
    EXPECT_GT(busy, 10);
  }
}

TEST_F(TrendApi, BucketSizeAndEdges) {
  // The periods sit on both sides of the limits for the size chosen without a bucket: 48 hours
  // give hours and one second more gives days; 92 days give days and 93 give weeks. The 15 weeks
  // are a first bucket of one Sunday, 13 full weeks from Monday 2 December and a last bucket of
  // one day. An inverted period is no error: it answers with no buckets.
  const struct {
    std::string body;
    const char* bucket;
    size_t buckets;
    // Where the first bucket ends and the last begins. Both are null for the inverted period,
    // which has neither.
    const char* first_to;
    const char* last_from;
  } cases[] = {
      // Without tz the chain's zone (the test server's TIME_ZONE, UTC).
      {Body("2025-02-27T10:30:00+03:00", "2025-02-27T13:00:00+03:00"), "hour", 3,
       "2025-02-27T08:00:00Z", "2025-02-27T09:00:00Z"},
      {Body("2025-02-27T00:00:00Z", "2025-03-01T00:00:00Z"), "hour", 48, "2025-02-27T01:00:00Z",
       "2025-02-28T23:00:00Z"},
      {Body("2025-02-27T00:00:00Z", "2025-03-01T00:00:01Z"), "day", 3, "2025-02-28T00:00:00Z",
       "2025-03-01T00:00:00Z"},
      {Body("2024-12-01T00:00:00Z", "2025-03-03T00:00:00Z"), "day", 92, "2024-12-02T00:00:00Z",
       "2025-03-02T00:00:00Z"},
      // 2024-12-01 was a Sunday.
      {Body("2024-12-01T00:00:00Z", "2025-03-04T00:00:00Z"), "week", 15, "2024-12-02T00:00:00Z",
       "2025-03-03T00:00:00Z"},
      {Body("2025-02-27T10:30:00Z", "2025-03-01T00:00:00Z", "day"), "day", 2,
       "2025-02-28T00:00:00Z", "2025-02-28T00:00:00Z"},
      {Body("2025-02-28T00:00:00Z", "2025-02-27T00:00:00Z"), "hour", 0, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const Answer a = Post(*server_, "/api/trend", c.body);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(Keys(a.json), (std::vector<std::string>{"bucket", "buckets"}));
    EXPECT_EQ(a.json["bucket"], c.bucket);
    ASSERT_EQ(a.json["buckets"].size(), c.buckets);
    // Must come before front() and back(), which are undefined on an empty array.
    if (c.buckets == 0) continue;
    const Json& first = a.json["buckets"].front();
    EXPECT_EQ(first["to"], c.first_to);
    EXPECT_EQ(a.json["buckets"].back()["from"], c.last_from);
    EXPECT_EQ(Keys(first), (std::vector<std::string>{"from", "to", "document", "position",
                                                     "intervention", "ad", "session"}));
    EXPECT_EQ(Keys(first["document"]),
              (std::vector<std::string>{"count", "sum", "duration_sum", "duration_avg"}));
    EXPECT_EQ(Keys(first["intervention"]),
              (std::vector<std::string>{"count", "dialog", "weightcontrol", "verify", "help",
                                        "idle", "storno", "cancel"}));
    EXPECT_EQ(Keys(first["ad"]), (std::vector<std::string>{"count", "duration_sum"}));
    EXPECT_EQ(Keys(first["session"]),
              (std::vector<std::string>{"count", "duration_sum", "utilisation", "utilisation_open"}));
  }
}

// The records of each bucket: COUNT over the file between its edges (in
// UTC: the stored form), the first bucket after from, the last before to.
int64_t CountIn(const Json& trend, size_t i, const std::string& table, const std::string& date,
                int64_t (*sql)(const std::string&)) {
  // The query function is passed in because Sql is a protected member of the fixture: the tests
  // derive from it and can name it, this free function cannot.
  const Json& b = trend["buckets"][i];
  const std::string lo =
      common::FormatDb(common::ParseRfc3339(b["from"].get<std::string>())->Utc());
  const std::string hi = common::FormatDb(common::ParseRfc3339(b["to"].get<std::string>())->Utc());
  // A record exactly on an inner edge belongs to the bucket that starts there, hence >= for the
  // later buckets and < at each end. The first bucket starts at the period's own from, which is
  // excluded, hence >.
  return sql("SELECT COUNT(*) FROM " + table + " WHERE " + date + (i == 0 ? " > '" : " >= '") + lo +
             "' AND " + date + " < '" + hi + "'");
}

TEST_F(TrendApi, BucketsOfAZoneHoldTheRecordsOfTheirInstants) {
  const struct {
    const char* from;
    const char* to;
    const char* bucket;
    const char* tz;
    const char* first_to;  // the first inner edge, in UTC
    // A constant step fits because none of these zones changes its clocks within the period.
    int64_t step;          // hours between inner edges
  } cases[] = {
      // Moscow's days begin at 21:00Z.
      {"2025-02-25T12:00:00Z", "2025-03-01T00:00:00Z", "day", "Europe/Moscow",
       "2025-02-25T21:00:00Z", 24},
      {"2025-02-26T10:10:00Z", "2025-02-27T10:00:00Z", "hour", "Asia/Kolkata",
       "2025-02-26T10:30:00Z", 1},
      {"2025-02-25T00:00:00Z", "2025-03-01T00:00:00Z", "day", "Asia/Vladivostok",
       "2025-02-25T14:00:00Z", 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.from + " " + c.bucket);
    const Answer a = Post(*server_, "/api/trend", Body(c.from, c.to, c.bucket, c.tz));
    ASSERT_EQ(a.status, 200) << a.body;
    const Json& buckets = a.json["buckets"];
    ASSERT_GE(buckets.size(), 3u);
    int64_t documents = 0, sessions = 0;
    for (size_t i = 0; i < buckets.size(); ++i) {
      SCOPED_TRACE(buckets[i]["from"].get<std::string>());
      // The first bucket starts at the period's from, which need not be a zone edge, so edges are
      // checked from the second on. For Moscow, bucket 1 starts at 21:00Z on the 25th and bucket 2
      // is (2 - 1) * 24 hours later. Kolkata is at +05:30, so its hours start at half past in UTC.
      if (i > 0) {
        const common::Time edge = *common::ParseRfc3339(buckets[i]["from"].get<std::string>());
        EXPECT_EQ(edge.seconds - common::ParseRfc3339(c.first_to)->seconds,
                  static_cast<int64_t>(i - 1) * c.step * 3600);
      }
      EXPECT_EQ(buckets[i]["document"]["count"].get<int64_t>(),
                CountIn(a.json, i, "document", "date", Sql));
      EXPECT_EQ(buckets[i]["position"]["count"].get<int64_t>(),
                CountIn(a.json, i, "position", "date", Sql));
      EXPECT_EQ(buckets[i]["session"]["count"].get<int64_t>(),
                CountIn(a.json, i, "session", "begin", Sql));
      documents += buckets[i]["document"]["count"].get<int64_t>();
      sessions += buckets[i]["session"]["count"].get<int64_t>();
    }
    // The buckets add up to the period.
    EXPECT_GT(documents, 0);
    // The per-bucket counts use the answer's own edges, so a gap between buckets could pass them.
    // Counting the whole period from the requested bounds would show it.
    const std::string lo = common::FormatDb(common::ParseRfc3339(c.from)->Utc());
    const std::string hi = common::FormatDb(common::ParseRfc3339(c.to)->Utc());
    auto window = [&](const std::string& date) {
      return " WHERE " + date + " > '" + lo + "' AND " + date + " < '" + hi + "'";
    };
    EXPECT_EQ(documents, Sql("SELECT COUNT(*) FROM document" + window("date")));
    EXPECT_EQ(sessions, Sql("SELECT COUNT(*) FROM session" + window("begin")));
  }
}

// Days must follow the zone's midnights, not steps of 24 hours. In October a fixed step would
// start the third bucket at 23:00 on the 27th instead of at midnight of the 28th.
TEST_F(TrendApi, ZoneDaysAcrossTheClockChanges) {
  // Berlin: 27 October 2024 has 25 hours, 31 March 2024 has 23.
  const struct {
    const char* from;
    const char* to;
    std::vector<int64_t> hours;
  } cases[] = {
      {"2024-10-26T00:00:00+02:00", "2024-10-29T00:00:00+01:00", {24, 25, 24}},
      {"2024-03-30T00:00:00+01:00", "2024-04-02T00:00:00+02:00", {24, 23, 24}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    const Answer a = Post(*server_, "/api/trend", Body(c.from, c.to, "day", "Europe/Berlin"));
    ASSERT_EQ(a.status, 200) << a.body;
    std::vector<int64_t> hours;
    for (const Json& b : a.json["buckets"]) {
      // The difference is between instants, so the change of offset counts: 27 October runs from
      // 22:00Z on the 26th to 23:00Z on the 27th, 25 hours.
      hours.push_back((common::ParseRfc3339(b["to"].get<std::string>())->seconds -
                       common::ParseRfc3339(b["from"].get<std::string>())->seconds) /
                      3600);
    }
    EXPECT_EQ(hours, c.hours);
    // The day after the change is shown in its new offset.
    EXPECT_EQ(a.json["buckets"][2]["from"], c.to == std::string("2024-10-29T00:00:00+01:00")
                                                ? "2024-10-28T00:00:00+01:00"
                                                : "2024-04-01T00:00:00+02:00");
  }
}

// Whole bodies are compared as text, so besides the figures the edges must be written alike, in
// the zone of tz and not in the offset the caller used.
TEST_F(TrendApi, TheSameInstantsInAnyOffsetAnswerAlike) {
  // 2025-02-26T21:00:00Z to 2025-02-28T09:30:00Z in four offsets.
  const std::vector<std::pair<std::string, std::string>> bounds = {
      {"2025-02-26T21:00:00Z", "2025-02-28T09:30:00Z"},
      {"2025-02-27T00:00:00+03:00", "2025-02-28T12:30:00+03:00"},
      {"2025-02-26T16:00:00-05:00", "2025-02-28T04:30:00-05:00"},
      {"2025-02-27T02:30:00+05:30", "2025-02-28T15:00:00+05:30"},
  };
  for (const char* target : {"/api/trend", "/api/store/1/trend", "/api/cash/2/trend"}) {
    for (const char* bucket : {"hour", "day"}) {
      SCOPED_TRACE(std::string(target) + " " + bucket);
      // Reset for each target and bucket size; the answer to the first pair of bounds becomes the
      // one the other three must repeat.
      std::string first;
      for (const auto& [from, to] : bounds) {
        const Answer a = Post(*server_, target, Body(from, to, bucket, "Europe/Moscow"));
        ASSERT_EQ(a.status, 200) << a.body;
        if (first.empty()) first = a.body;
        EXPECT_EQ(a.body, first) << from;
      }
      // Makes sure the common answer is also the expected one: 21:00Z on the 26th is midnight of
      // the 27th in Moscow.
      EXPECT_NE(first.find(R"("from":"2025-02-27T00:00:00+03:00")"), std::string::npos);
    }
  }
}

TEST_F(TrendApi, Errors) {
  // A valid period, used where the path is at fault, so that the error can come only from the id.
  const std::string day = Body("2025-02-27T00:00:00Z", "2025-02-28T00:00:00Z");
  // Bucket names are case-sensitive: "Day" is refused like "month". The bucket limit holds for a
  // requested size, 1827 days in hours being 43848, and for one the server picks, as a period from
  // the year 1000 exceeds 10000 even in weeks. A field of the wrong type or a date without a time
  // fails earlier, with error.bind.
  const struct {
    std::string target;
    std::string body;
    int status;
    const char* code;
    const char* message;
  } cases[] = {
      {"/api/trend", Body("2025-02-27T00:00:00Z", "2025-02-28T00:00:00Z", "month"), 400,
       "error.trend.badBucket", "Неверный размер интервала графика"},
      {"/api/cash/1/trend", Body("2025-02-27T00:00:00Z", "2025-02-28T00:00:00Z", "Day"), 400,
       "error.trend.badBucket", "Неверный размер интервала графика"},
      {"/api/trend", Body("2020-01-01T00:00:00Z", "2025-01-01T00:00:00Z", "hour"), 400,
       "error.trend.tooManyBuckets", "Слишком много интервалов графика (больше 10000)"},
      {"/api/trend", R"({"from":"1000-01-01T00:00:00Z","to":"2025-01-01T00:00:00Z"})", 400,
       "error.trend.tooManyBuckets",
       "Слишком много интервалов графика (больше 10000)"},
      {"/api/store/9/trend", day, 404, "error.store.notFound", "Магазин не найден"},
      {"/api/store/x/trend", day, 400, "error.store.rule.id", "Неверный формат ID магазина"},
      {"/api/cash/6/trend", day, 404, "error.cash.notFound", "Касса не найдена"},
      {"/api/cash/1x/trend", day, 400, "error.cash.rule.id", "Неверный формат ID кассы"},
      {"/api/trend", R"({"from":"2025-02-27"})", 400, "error.bind", "Ошибка разбора запроса"},
      {"/api/trend", R"({"bucket":7})", 400, "error.bind", "Ошибка разбора запроса"},
      {"/api/trend", Body("2025-02-27T00:00:00Z", "2025-02-28T00:00:00Z", "", "Europe/Atlantis"),
       400, "error.trend.badZone", "Неизвестный часовой пояс графика"},
      {"/api/store/1/trend",
       Body("2025-02-27T00:00:00Z", "2025-02-28T00:00:00Z", "", "../../etc/passwd"), 400,
       "error.trend.badZone", "Неизвестный часовой пояс графика"},
      {"/api/trend", R"({"tz":3})", 400, "error.bind", "Ошибка разбора запроса"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    const Answer a = Post(*server_, c.target, c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(a.json["code"], c.code);
    // The message is compared word for word as well as the code, so rewording one in the server
    // means changing it here.
    EXPECT_EQ(a.json["message"], c.message);
  }
}

}  // namespace
}  // namespace apitest
