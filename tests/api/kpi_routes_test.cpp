// The key figure routes against the real server on a generated fleet, on
// either storage: a store's figures in the ranking are those of /api/kpi
// for the store and of the statistics and trend routes restricted to it;
// the stores add up to the fleet; the compared periods; the errors.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api_client.h"
#include "common/time.h"
#include "db/testing/backend_storage.h"
#include "dbgen/writer.h"
#include "server_process.h"

namespace apitest {
namespace {

using testsupport::ServerOptions;
using testsupport::ServerProcess;
using testsupport::TempDir;

enum class Backend { kSqlite, kPostgres };

// Nine terminals in four stores, fifteen days up to 2025-03-01.
dbgen::Options Fleet() {
  dbgen::Options o;
  o.records = 12000;
  o.terminals = 9;
  o.stores = 4;
  o.days = 15;
  o.seed = 11;
  o.end = *common::ParseRfc3339("2025-03-01T00:00:00Z");
  return o;
}

constexpr char kFrom[] = "2025-02-24T00:00:00Z";
constexpr char kTo[] = "2025-02-27T06:30:00Z";
constexpr char kPrevious[] = "2025-02-20T17:30:00Z";  // as long before kFrom
constexpr char kWeekFrom[] = "2025-02-17T00:00:00Z";
constexpr char kWeekTo[] = "2025-02-20T06:30:00Z";
constexpr int64_t kLengthSeconds = 3 * 86400 + 6 * 3600 + 1800;

std::string Body(const std::string& from, const std::string& to, const std::string& extra = "") {
  return R"({"from":")" + from + R"(","to":")" + to + "\"" + extra + "}";
}

int64_t Total(const Json& trend, const std::string& pointer) {
  int64_t sum = 0;
  for (const Json& b : trend["buckets"]) sum += b[Json::json_pointer(pointer)].get<int64_t>();
  return sum;
}

class KpiApi : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    ServerOptions options;
    if (GetParam() == Backend::kPostgres) {
      pg_ = std::make_unique<db::testing::TempPgDatabase>();
      ASSERT_FALSE(dbgen::WritePostgres(pg_->url(), Fleet(), nullptr));
      options.env["DATABASE_URL"] = pg_->url();
    } else {
      ASSERT_FALSE(dbgen::WriteDatabase(dir_.File("store.db"), Fleet(), nullptr));
      options.workdir = dir_.path();
    }
    server_ = std::make_unique<ServerProcess>(options);
    ASSERT_TRUE(server_->WaitHttpReady()) << server_->Log();
  }

  Json PostOk(const std::string& target, const std::string& body) {
    const Answer a = Post(*server_, target, body);
    EXPECT_EQ(a.status, 200) << target << " " << a.body;
    return a.json;
  }

  // The figures of one period (a store's when store is given) from the
  // statistics and trend routes: what the key figures must equal.
  void ExpectFiguresOfRoutes(const Json& got, const std::string& from, const std::string& to,
                             int64_t terminals, const std::string& store = "") {
    SCOPED_TRACE(from + " " + to + " store " + store);
    const std::string extra = store.empty() ? "" : R"(,"store":)" + store;
    const Json stats = PostOk("/api/stats", Body(from, to, extra));
    const Json trend = PostOk(store.empty() ? "/api/trend" : "/api/store/" + store + "/trend",
                              Body(from, to, R"(,"tz":"UTC")"));
    EXPECT_EQ(got["from"], from);
    EXPECT_EQ(got["to"], to);
    const int64_t receipts = Total(trend, "/document/count");
    const int64_t revenue = Total(trend, "/document/sum");
    EXPECT_EQ(got["receipts"].get<int64_t>(), receipts);
    EXPECT_EQ(got["revenue"].get<int64_t>(), revenue);
    ASSERT_GT(receipts, 0);
    // Kopecks rounded half up, as the console rounds money.
    EXPECT_EQ(got["average_receipt"].get<int64_t>(), (2 * revenue + receipts) / (2 * receipts));
    EXPECT_EQ(got["time_per_receipt"], stats["document"]["duration_avg"]);
    EXPECT_DOUBLE_EQ(got["interventions_per_100"].get<double>(),
                     stats["interventions"].get<double>() * 100 / static_cast<double>(receipts));
    // The generated stores keep no hours: open round the clock.
    EXPECT_DOUBLE_EQ(got["utilisation_open"].get<double>(),
                     static_cast<double>(Total(trend, "/session/duration_sum")) /
                         (static_cast<double>(terminals) * kLengthSeconds * common::kSecond));
  }

  TempDir dir_;
  std::unique_ptr<db::testing::TempPgDatabase> pg_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_P(KpiApi, FleetAndStoreFiguresOfThePeriodAndTheTwoComparedWithIt) {
  const Json fleet = PostOk("/api/kpi", Body(kFrom, kTo));
  ExpectFiguresOfRoutes(fleet["current"], kFrom, kTo, 9);
  ExpectFiguresOfRoutes(fleet["previous"], kPrevious, kFrom, 9);
  ExpectFiguresOfRoutes(fleet["week_before"], kWeekFrom, kWeekTo, 9);

  const Json list = PostOk("/api/cash/list", "{}");
  for (const char* store : {"1", "3"}) {
    int64_t terminals = 0;
    for (const Json& cash : list["list"]) {
      terminals += std::to_string(cash["storeid"].get<int64_t>()) == store;
    }
    ASSERT_GT(terminals, 0) << list;
    const Json own = PostOk("/api/kpi", Body(kFrom, kTo, std::string(R"(,"store":)") + store));
    ExpectFiguresOfRoutes(own["current"], kFrom, kTo, terminals, store);
    ExpectFiguresOfRoutes(own["week_before"], kWeekFrom, kWeekTo, terminals, store);
  }
}

TEST_P(KpiApi, RankingHoldsEveryStoreExactlyAndAddsUpToTheFleet) {
  const Json ranking = PostOk("/api/store/ranking", Body(kFrom, kTo));
  ASSERT_EQ(ranking["stores"].size(), 4u) << ranking;
  const Json fleet = PostOk("/api/kpi", Body(kFrom, kTo));
  int64_t receipts = 0, revenue = 0;
  int64_t id = 0;
  for (const Json& s : ranking["stores"]) {
    EXPECT_GT(s["id"].get<int64_t>(), id) << "ascending by id";
    id = s["id"].get<int64_t>();
    const std::string store = std::to_string(id);
    SCOPED_TRACE("store " + store);
    const Json own = PostOk("/api/kpi", Body(kFrom, kTo, R"(,"store":)" + store));
    EXPECT_EQ(s["name"], "Магазин " + store);
    EXPECT_EQ(s["current"], own["current"]);
    EXPECT_EQ(s["previous"], own["previous"]);
    receipts += s["current"]["receipts"].get<int64_t>();
    revenue += s["current"]["revenue"].get<int64_t>();
  }
  EXPECT_EQ(receipts, fleet["current"]["receipts"].get<int64_t>());
  EXPECT_EQ(revenue, fleet["current"]["revenue"].get<int64_t>());
}

TEST_P(KpiApi, EmptyPeriodsAllTimeAndErrors) {
  // Nothing stored: counts zero, the figures per receipt null.
  const Json empty = PostOk("/api/kpi", Body("2024-01-01T00:00:00Z", "2024-01-02T00:00:00Z"));
  EXPECT_EQ(empty["current"]["receipts"], 0);
  EXPECT_EQ(empty["current"]["revenue"], 0);
  for (const char* key : {"average_receipt", "time_per_receipt", "interventions_per_100"}) {
    EXPECT_TRUE(empty["current"][key].is_null()) << key;
  }
  EXPECT_EQ(empty["current"]["utilisation_open"], 0);
  // From the epoch: all time, compared with nothing.
  const Json all = PostOk("/api/kpi", Body("1970-01-01T00:00:00Z", "2025-03-02T00:00:00Z"));
  EXPECT_GT(all["current"]["receipts"].get<int64_t>(), 0);
  EXPECT_TRUE(all["previous"].is_null());
  EXPECT_TRUE(all["week_before"].is_null());
  const Json ranking = PostOk("/api/store/ranking", Body("1970-01-01T00:00:00Z", kTo));
  EXPECT_TRUE(ranking["stores"][0]["previous"].is_null());

  const struct {
    const char* target;
    std::string body;
    int status;
    const char* code;
  } cases[] = {
      {"/api/kpi", Body(kFrom, kTo, R"(,"store":99)"), 404, ""},
      {"/api/kpi", R"({"from":5})", 400, "error.bind"},
      {"/api/store/ranking", R"({"to":"yesterday"})", 400, "error.bind"},
  };
  for (const auto& c : cases) {
    const Answer a = Post(*server_, c.target, c.body);
    EXPECT_EQ(a.status, c.status) << c.target << " " << c.body << " " << a.body;
    if (*c.code) {
      EXPECT_EQ(a.json["code"], c.code) << a.body;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Storages, KpiApi, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const auto& info) {
                           return info.param == Backend::kSqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
}  // namespace apitest
