// Stores' zones and opening hours as the fleet state and the trends use
// them, against the real server on either storage, with simulated
// terminals sending over gRPC.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "api_client.h"
#include "common/time.h"
#include "db/testing/backend_storage.h"
#include "server_process.h"
#include "statsapi.grpc.pb.h"
#include "terminal.h"

namespace apitest {
namespace {

using std::chrono::milliseconds;
using testsupport::ServerOptions;
using testsupport::ServerProcess;

constexpr milliseconds kWait{15000};
constexpr int64_t kHourNs = 3600 * common::kSecond;

enum class Backend { kSqlite, kPostgres };

// Every day from `open` to `close` (hours of the day, taken modulo 24).
std::string Daily(int open, int close) {
  const std::string day =
      fmt::format(R"({{"open":"{:02}:00","close":"{:02}:00"}})", (open + 24) % 24, (close + 24) % 24);
  std::string week = "[";
  for (int i = 0; i < 7; ++i) week += (i ? "," : "") + day;
  return R"({"week":)" + week + "]}";
}

void SetTime(google::protobuf::Timestamp* t, int64_t seconds) { t->set_seconds(seconds); }

stats::Stat DocumentAt(int64_t seconds) {
  stats::Stat s;
  SetTime(s.mutable_document()->mutable_date(), seconds);
  return s;
}

stats::Stat SessionOf(int64_t begin, int64_t end) {
  stats::Stat s;
  SetTime(s.mutable_session()->mutable_begin(), begin);
  SetTime(s.mutable_session()->mutable_end(), end);
  s.mutable_session()->mutable_duration()->set_seconds(end - begin);
  return s;
}

class StoreTimeApi : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    ServerOptions options{.env = {{"TIME_ZONE", "Europe/Moscow"}}};
    if (GetParam() == Backend::kPostgres) {
      pg_ = std::make_unique<db::testing::TempPgDatabase>();
      options.env["DATABASE_URL"] = pg_->url();
    }
    server_ = std::make_unique<ServerProcess>(options);
    ASSERT_TRUE(server_->WaitForLog("Запуск gRPC сервера")) << server_->Log();
  }

  // A store with the zone and hours (JSON texts, "null" for none); its id.
  int64_t AddStore(const std::string& name, const std::string& zone, const std::string& hours) {
    const Answer a = Post(*server_, "/api/store/add",
                          R"({"name":")" + name + R"(","zone":)" + zone + R"(,"hours":)" + hours + "}");
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json.value("id", int64_t{0});
  }

  int64_t Register(const std::string& store, const std::string& address) {
    const Answer a = Post(*server_, "/api/cash/add",
                          R"({"name":"Касса )" + address + R"(","store":")" + store +
                              R"(","address":")" + address + R"("})");
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json.value("id", int64_t{0});
  }

  // The state of the terminal once done holds (the last one after kWait).
  Json StateWhen(int64_t cash, const std::function<bool(const Json&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    Json state;
    do {
      state = Post(*server_, "/api/cash/" + std::to_string(cash) + "/state").json;
      if (done(state)) break;
      std::this_thread::sleep_for(milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return state;
  }

  // Sends the records from the terminal's address and ends the call once
  // they are stored; the terminal's state then.
  Json Deliver(int64_t cash, const std::string& address, const std::vector<stats::Stat>& stats,
               const char* kind) {
    sim::Terminal terminal(sim::Silent(server_->grpc_address(), address));
    EXPECT_FALSE(terminal.Connect());
    for (const stats::Stat& s : stats) terminal.Send(s);
    const Json delivered = StateWhen(cash, [&](const Json& s) { return !s["newest"][kind].is_null(); });
    EXPECT_TRUE(delivered["delivering"]) << delivered;
    // Catching up on its backlog: no problem, however old its records.
    EXPECT_FALSE(delivered["problem"]) << delivered;
    terminal.Cancel();
    return StateWhen(cash, [](const Json& s) { return s["state"] == "offline"; });
  }

  std::unique_ptr<db::testing::TempPgDatabase> pg_;
  std::unique_ptr<ServerProcess> server_;
};

// Three terminals silent for the same three days: in a store closed now
// (its eight daily hours start two hours on), in one open now, and in one
// without hours. Three days hold three of either store's daily windows.
TEST_P(StoreTimeApi, SilenceCountsOnlyOpeningTime) {
  const int64_t now = common::Time::Now().seconds;
  const int hour = static_cast<int>(now % 86400 / 3600);
  AddStore("Ночной", R"("UTC")", Daily(hour + 2, hour + 10));
  AddStore("Дневной", R"("UTC")", Daily(hour - 2, hour + 6));
  AddStore("Без часов", "null", "null");
  struct Case {
    const char* store;
    const char* address;
    bool open;
    std::optional<int64_t> silence;  // none: all the time since
  } cases[] = {
      {"Ночной", "127.0.7.1", false, 24 * kHourNs},
      {"Дневной", "127.0.7.2", true, 24 * kHourNs},
      {"Без часов", "127.0.7.3", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store);
    const int64_t cash = Register(c.store, c.address);
    const int64_t record = now - 3 * 86400;
    const Json state = Deliver(cash, c.address, {DocumentAt(record)}, "document");
    EXPECT_EQ(state["store_open"], c.open) << state;
    EXPECT_FALSE(state["delivering"]) << state;
    // Offline: a problem while its store is open, none at night.
    EXPECT_EQ(state["problem"], c.open) << state;
    const std::optional<common::Time> shown = common::ParseRfc3339(
        Post(*server_, "/api/cash/state").json["now"].get<std::string>());
    ASSERT_TRUE(shown);
    // Within the moments the test took since `now` (open time to a store
    // open now, all of it without hours).
    const int64_t since_record = common::Sub(*shown, common::Time{record, 0, 0});
    const int64_t least = c.silence.value_or(3 * 24 * kHourNs);
    const int64_t most = least + since_record - 3 * 24 * kHourNs;
    EXPECT_GE(state["open_silence"].get<int64_t>(), least) << state;
    EXPECT_LE(state["open_silence"].get<int64_t>(), most) << state;
  }
  // The navigation's counts: the three offline, two of them problems.
  const Answer counts = Post(*server_, "/api/cash/state/counts", R"({"silent_hours":1.5})");
  ASSERT_EQ(counts.status, 200) << counts.body;
  EXPECT_EQ(counts.json["online"], 0);
  EXPECT_EQ(counts.json["offline"], 3);
  EXPECT_EQ(counts.json["never"], 0);
  EXPECT_EQ(counts.json["problems"], 2);
  EXPECT_EQ(counts.json["unknown"], 0);
  for (const char* body : {R"({"silent_hours":0})", R"({"silent_hours":-1})",
                           R"({"silent_hours":9000})"}) {
    SCOPED_TRACE(body);
    const Answer refused = Post(*server_, "/api/cash/state", body);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json["code"], "error.state.badSilentHours");
  }
  EXPECT_EQ(Post(*server_, "/api/cash/state/counts", R"({"silent_hours":"2"})").json["code"],
            "error.bind");
}

// Without tz a store's and a terminal's buckets are the store's days, the
// fleet's the chain's (TIME_ZONE); tz overrides both.
TEST_P(StoreTimeApi, TrendsFollowTheStoresZone) {
  const int64_t store = AddStore("Владивосток", R"("Asia/Vladivostok")", "null");
  const int64_t cash = Register("Владивосток", "127.0.7.4");
  const std::string period = R"({"from":"2025-02-27T00:00:00Z","to":"2025-03-01T00:00:00Z","bucket":"day")";
  const struct {
    std::string route;
    std::string tz;
    const char* first_to;
  } cases[] = {
      {"/api/store/" + std::to_string(store) + "/trend", "", "2025-02-28T00:00:00+10:00"},
      {"/api/cash/" + std::to_string(cash) + "/trend", "", "2025-02-28T00:00:00+10:00"},
      {"/api/trend", "", "2025-02-28T00:00:00+03:00"},
      {"/api/store/" + std::to_string(store) + "/trend", R"(,"tz":"UTC")", "2025-02-28T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route + c.tz);
    const Answer a = Post(*server_, c.route, period + c.tz + "}");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json["buckets"][0]["to"], c.first_to);
  }
}

// Two hours of session in a store open four hours a day: a twelfth of the
// day, half of its opening time; a bucket with no opening time has none.
TEST_P(StoreTimeApi, UtilisationOverOpeningHours) {
  const int64_t store = AddStore("Короткий день", R"("UTC")", Daily(10, 14));
  AddStore("Пустой", "null", "null");  // no terminals: shares nothing
  const int64_t cash = Register("Короткий день", "127.0.7.5");
  const int64_t ten = 1740650400;  // 2025-02-27T10:00:00Z
  Deliver(cash, "127.0.7.5", {SessionOf(ten, ten + 2 * 3600)}, "session");
  const std::string body =
      R"({"from":"2025-02-27T00:00:00Z","to":"2025-02-28T00:00:00Z","bucket":"day","tz":"UTC"})";
  for (const std::string& route : {"/api/store/" + std::to_string(store) + "/trend",
                                  "/api/cash/" + std::to_string(cash) + "/trend",
                                  std::string("/api/trend")}) {
    SCOPED_TRACE(route);
    const Answer a = Post(*server_, route, body);
    ASSERT_EQ(a.status, 200) << a.body;
    const Json& session = a.json["buckets"][0]["session"];
    EXPECT_DOUBLE_EQ(session["utilisation"].get<double>(), 2.0 / 24) << session;
    EXPECT_DOUBLE_EQ(session["utilisation_open"].get<double>(), 0.5) << session;
  }
  const Answer night =
      Post(*server_, "/api/store/" + std::to_string(store) + "/trend",
           R"({"from":"2025-02-27T00:00:00Z","to":"2025-02-27T06:00:00Z","bucket":"hour","tz":"UTC"})");
  ASSERT_EQ(night.status, 200) << night.body;
  EXPECT_TRUE(night.json["buckets"][0]["session"]["utilisation_open"].is_null()) << night.body;
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTimeApi,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const auto& info) {
                           return info.param == Backend::kSqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
}  // namespace apitest
