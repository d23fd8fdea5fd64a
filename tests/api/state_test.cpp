// The fleet status routes against the real server, with simulated
// terminals connecting over gRPC from their own loopback addresses.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api_client.h"
#include "common/time.h"
#include "server_process.h"
#include "statsapi.grpc.pb.h"
#include "terminal.h"

namespace apitest {
namespace {

using std::chrono::milliseconds;
using testsupport::ServerProcess;
using Keys_t = std::vector<std::string>;

// Runs one long scenario against a live server: terminals are registered over HTTP, simulated ones
// connect over gRPC and send records, and the state route is polled until the server has caught
// up. Sending a record or closing a call takes effect in the answer some time later, so the checks
// run on one polled snapshot rather than on a first reply. Comparisons between times taken from
// that snapshot therefore share a single "now". The limit below bounds each wait separately, not
// the test as a whole.
constexpr milliseconds kWait{10000};

// Compared as a vector, so the order of the keys in the answer counts as well as their presence.
const Keys_t kStateKeys = {"id",          "name",       "storeid",      "address",    "store",
                           "state",       "since",      "peer",         "last_cycle", "last_record",
                           "clock_ahead", "store_open", "open_silence", "delivering", "problem", "received",
                           "newest"};
const Keys_t kKindKeys = {"ad", "document", "intervention", "position", "session"};

// The callback picks the kind of record: its mutable_ calls create the submessage and the date in
// it, and only the seconds are then filled in.
stats::Stat At(int64_t seconds,
               const std::function<google::protobuf::Timestamp*(stats::Stat*)>& date) {
  stats::Stat stat;
  date(&stat)->set_seconds(seconds);
  return stat;
}

stats::Stat Ad(int64_t seconds) {
  return At(seconds, [](stats::Stat* s) { return s->mutable_ad()->mutable_date(); });
}
stats::Stat Document(int64_t seconds) {
  return At(seconds, [](stats::Stat* s) { return s->mutable_document()->mutable_date(); });
}
stats::Stat Position(int64_t seconds) {
  return At(seconds, [](stats::Stat* s) { return s->mutable_position()->mutable_date(); });
}

// A string that does not parse fails the test without stopping it, and the default time is
// returned so that the remaining checks still run.
common::Time TimeOf(const Json& j) {
  std::optional<common::Time> t = common::ParseRfc3339(j.get<std::string>());
  EXPECT_TRUE(t) << j;
  return t.value_or(common::Time{});
}

// 2024-05-01T10:00:00Z and minutes after it.
int64_t May1(int minutes) { return 1714557600 + minutes * 60; }

class FleetStateApi : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no terminal dials before the gRPC
  // start has been logged.
  void SetUp() override { ASSERT_TRUE(server_.WaitForLog("Запуск gRPC сервера")) << server_.Log(); }

  // Both arguments are pasted into the JSON unescaped, so they must hold no quotes or backslashes.
  // An answer without an id gives 0.
  int64_t Register(const std::string& name, const std::string& address) {
    Answer a =
        Post(server_, "/api/cash/add",
             R"({"name":")" + name + R"(","store":"Магазин 1","address":")" + address + R"("})");
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json.value("id", int64_t{0});
  }

  std::unique_ptr<sim::Terminal> Connect(const std::string& address) {
    auto terminal = std::make_unique<sim::Terminal>(sim::Silent(server_.grpc_address(), address));
    EXPECT_FALSE(terminal->Connect());
    return terminal;
  }

  // The list answer once done(answer) holds, or the last one after kWait.
  Json StateWhen(const std::function<bool(const Json&)>& done) {
    // A timeout is not reported here: the last answer goes back to the caller, whose own checks
    // then fail and show what was missing.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    Json state;
    do {
      state = Post(server_, "/api/cash/state").json;
      if (done(state)) break;
      std::this_thread::sleep_for(milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return state;
  }

  // The result refers into state, so state must outlive it; pass a named value, not a temporary.
  static const Json& Of(const Json& state, int64_t id) {
    for (const Json& cash : state["list"]) {
      if (cash["id"] == id) return cash;
    }
    // Static, because a reference to it is returned after the failure is recorded, and that
    // failure does not end the function.
    static const Json none;
    ADD_FAILURE() << "no terminal " << id << " in " << state;
    return none;
  }

  // Not static, so each test gets its own server; terminals local to a test body are destroyed
  // before it.
  ServerProcess server_;
};

TEST_F(FleetStateApi, ConnectedDisconnectedNeverConnectedAndUnknown) {
  // Taken before anything is registered, as the lower bound for the times the server reports.
  const common::Time started = common::Time::Now();
  const int64_t online = Register("Касса 1", "127.0.4.1");
  const int64_t offline = Register("Касса 2", "127.0.4.2");
  const int64_t never = Register("Касса 3", "127.0.4.3");

  auto a = Connect("127.0.4.1");
  ASSERT_TRUE(a->WaitRequests(5, kWait)) << server_.Log();
  a->Send(Ad(May1(0)));
  a->Send(Ad(May1(5)));
  a->Send(Document(May1(6)));

  auto b = Connect("127.0.4.2");
  ASSERT_TRUE(b->WaitRequests(5, kWait)) << server_.Log();
  b->Send(Position(May1(7)));
  // The record must show up before the call is cancelled, or it could be lost on the way and the
  // offline checks below would have no position to find.
  StateWhen([&](const Json& s) { return !Of(s, offline)["newest"]["position"].is_null(); });
  b->Cancel();
  ASSERT_TRUE(b->WaitDone(kWait));

  // Two refused calls from one address must give one entry with attempts 2, not two entries. Each
  // call ends with an OK status although no terminal has the address.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto stranger = Connect("127.0.4.9");
    std::optional<grpc::Status> status = stranger->WaitDone(kWait);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->ok()) << status->error_message();
  }

  // All conditions must hold in the same answer. The document is the last record the first
  // terminal sends, so it stands for the two ads before it; the size check comes before the entry
  // is indexed.
  const Json state = StateWhen([&](const Json& s) {
    return !Of(s, online)["newest"]["document"].is_null() && Of(s, offline)["state"] == "offline" &&
           s["unknown"].size() == 1 && s["unknown"][0]["attempts"] == 2;
  });
  EXPECT_EQ(Keys(state), Keys_t({"now", "list", "unknown"}));
  EXPECT_EQ(state["list"].size(), 3u);
  const common::Time now = TimeOf(state["now"]);
  EXPECT_FALSE(now < started);

  // Connected: since when, from where, what it was asked and sent.
  const Json& a_state = Of(state, online);
  EXPECT_EQ(Keys(a_state), kStateKeys);
  EXPECT_EQ(Keys(a_state["received"]), kKindKeys);
  EXPECT_EQ(Keys(a_state["newest"]), kKindKeys);
  EXPECT_EQ(a_state["state"], "online");
  EXPECT_EQ(a_state["name"], "Касса 1");
  EXPECT_EQ(a_state["store"], "Магазин 1");
  // A match at position 0 makes this a prefix test; the port after the colon varies from run to
  // run.
  EXPECT_EQ(a_state["peer"].get<std::string>().rfind("127.0.4.1:", 0), 0u) << a_state;
  const common::Time since = TimeOf(a_state["since"]);
  // Equal times pass here and below, since only "earlier than" is rejected: started <= since <=
  // last_cycle and last_record, and last_record <= now.
  EXPECT_FALSE(since < started);
  EXPECT_FALSE(TimeOf(a_state["last_cycle"]) < since);
  EXPECT_FALSE(TimeOf(a_state["last_record"]) < since);
  EXPECT_FALSE(now < TimeOf(a_state["last_record"]));
  EXPECT_EQ(a_state["received"],
            Json::parse(R"({"ad":2,"document":1,"intervention":0,"position":0,"session":0})"));
  // The newest ad is the one of minute 5, not of minute 0, though both are counted in received.
  EXPECT_EQ(a_state["newest"], Json::parse(R"({"ad":"2024-05-01T10:05:00Z",
      "document":"2024-05-01T10:06:00Z","intervention":null,"position":null,"session":null})"));
  // Its newest record is years old and its store keeps no hours: silent
  // all that time; its records arrived just now.
  EXPECT_TRUE(a_state["store_open"]);
  EXPECT_TRUE(a_state["delivering"]);
  // Measured from the latest date of any kind: the document at 10:06, not the ad at 10:05. The
  // match is exact because now comes from the same answer.
  EXPECT_EQ(a_state["open_silence"].get<int64_t>(),
            common::Sub(now, TimeOf(a_state["newest"]["document"])));
  // The terminal's own route answers the same, a moment later.
  Json alone = Post(server_, "/api/cash/" + std::to_string(online) + "/state").json;
  // The silence grows between the two requests, so it is checked on its own and then overwritten,
  // which lets the rest be compared as a whole.
  EXPECT_GE(alone["open_silence"].get<int64_t>(), a_state["open_silence"].get<int64_t>());
  alone["open_silence"] = a_state["open_silence"];
  EXPECT_EQ(alone, a_state);

  // Disconnected: since its call closed, with that call's values.
  const Json& b_state = Of(state, offline);
  EXPECT_EQ(b_state["peer"].get<std::string>().rfind("127.0.4.2:", 0), 0u) << b_state;
  // For a closed call since is the moment of closing, so it cannot precede the last record.
  EXPECT_FALSE(TimeOf(b_state["since"]) < TimeOf(b_state["last_record"]));
  EXPECT_FALSE(b_state["last_cycle"].is_null());
  EXPECT_EQ(b_state["received"]["position"], 1);
  EXPECT_EQ(b_state["newest"]["position"], "2024-05-01T10:07:00Z");

  // Never connected, nothing stored.
  EXPECT_EQ(Of(state, never), Json::parse(R"({"id":)" + std::to_string(never) +
                                          R"(,"name":"Касса 3","storeid":1,"address":"127.0.4.3",
      "store":"Магазин 1","state":"never","since":null,"peer":null,"last_cycle":null,
      "last_record":null,"clock_ahead":null,"store_open":true,"open_silence":null,"delivering":false,"problem":true,
      "received":{"ad":0,"document":0,"intervention":0,"position":0,"session":0},
      "newest":{"ad":null,"document":null,"intervention":null,"position":null,"session":null}})"));

  // The address that matched no terminal, attempts counted.
  EXPECT_EQ(Keys(state["unknown"][0]), Keys_t({"address", "attempts", "last"}));
  EXPECT_EQ(state["unknown"][0]["address"], "127.0.4.9");
  EXPECT_FALSE(TimeOf(state["unknown"][0]["last"]) < started);

  // The filter of the terminal list, letter case ignored.
  Answer filtered = Post(server_, "/api/cash/state?q=%D0%BA%D0%B0%D1%81%D1%81%D0%B0%202");
  // The query decodes to "касса 2" in lower case and must match "Касса 2" alone of the three.
  ASSERT_EQ(filtered.json["list"].size(), 1u) << filtered.body;
  EXPECT_EQ(filtered.json["list"][0]["id"], offline);
  // The filter narrows the list only; unmatched addresses stay in the answer.
  EXPECT_EQ(filtered.json["unknown"], state["unknown"]);

  // Once registered and connected, the address is a terminal like any other.
  const int64_t added = Register("Касса 9", "127.0.4.9");
  // Held to the end of the test so that the call stays open while the state is polled.
  auto c = Connect("127.0.4.9");
  const Json later = StateWhen([&](const Json& s) { return Of(s, added)["state"] == "online"; });
  EXPECT_EQ(Of(later, added)["state"], "online");
  // The entry with its two attempts is gone once the address belongs to a terminal, without a
  // server restart.
  EXPECT_EQ(later["unknown"], Json::array());
}

}  // namespace
}  // namespace apitest
