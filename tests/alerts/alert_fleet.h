// Test support for the alerts against the real server: the settings that
// let alerts decide within seconds, the catalogue, terminals that stay
// alive or fall silent, and the notifications as the server logs them.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api_client.h"
#include "common/time.h"
#include "http/testing/test_server.h"
#include "server_process.h"
#include "statsapi.grpc.pb.h"
#include "terminal.h"

namespace alerttest {

using apitest::Answer;
using apitest::Json;
using apitest::Post;
using std::chrono::milliseconds;
using testsupport::ServerProcess;

constexpr milliseconds kWait{20000};

// Evaluations every 0.2 s; the start-up grace (a request interval) 1 s.
inline std::map<std::string, std::string> FastEnv() {
  return {{"ALERT_EVALUATION_INTERVAL", "0.2"}, {"UPDATE_REQUEST_INTERVAL", "1"}};
}

// The rules as the tests use them: a terminal is silent after 1.8 s, then
// held down 0.6 s; never-connected terminals are left out.
inline void FastRules(const ServerProcess& server) {
  for (const char* body : {R"({"rule":"cash_silent","minutes":0.03,"for":0.01,"repeat":0})",
                           R"({"rule":"store_down","for":0.01,"repeat":0})",
                           R"({"rule":"cash_never","enabled":false})",
                           R"({"rule":"interventions","enabled":false})"}) {
    const Answer a = Post(server, "/api/alert/rules/edit", body);
    EXPECT_EQ(a.status, 200) << a.body;
  }
}

inline int64_t AddStore(const ServerProcess& server, const std::string& name,
                        const std::string& hours = "null") {
  const Answer a =
      Post(server, "/api/store/add", R"({"name":")" + name + R"(","hours":)" + hours + "}");
  EXPECT_EQ(a.status, 200) << a.body;
  return a.json.value("id", int64_t{0});
}

inline int64_t Register(const ServerProcess& server, const std::string& name,
                        const std::string& store, const std::string& address) {
  const Answer a = Post(
      server, "/api/cash/add",
      R"({"name":")" + name + R"(","store":")" + store + R"(","address":")" + address + R"("})");
  EXPECT_EQ(a.status, 200) << a.body;
  return a.json.value("id", int64_t{0});
}

// An ad dated now.
inline stats::Stat AdNow() {
  const common::Time now = common::Time::Now();
  stats::Stat stat;
  stat.mutable_ad()->mutable_date()->set_seconds(now.seconds);
  stat.mutable_ad()->mutable_date()->set_nanos(now.nanos);
  return stat;
}

// A terminal that stays alive: connected, an ad dated now every 200 ms,
// connecting again whenever its call ends (a server restart).
class Heartbeat {
 public:
  Heartbeat(const ServerProcess& server, std::string address)
      : grpc_(server.grpc_address()), address_(std::move(address)) {
    thread_ = std::thread([this] { Beat(); });
  }
  ~Heartbeat() {
    stop_ = true;
    thread_.join();
  }
  // The server to connect to from now on.
  void Follow(const ServerProcess& server) {
    std::lock_guard lock(mu_);
    grpc_ = server.grpc_address();
  }

 private:
  void Beat() {
    std::unique_ptr<sim::Terminal> t;
    while (!stop_) {
      if (!t || !t->Active()) {
        std::string grpc;
        {
          std::lock_guard lock(mu_);
          grpc = grpc_;
        }
        t = std::make_unique<sim::Terminal>(sim::Silent(grpc, address_));
        if (t->Connect()) t.reset();
      }
      if (t) t->Send(AdNow());
      std::this_thread::sleep_for(milliseconds(200));
    }
  }

  std::mutex mu_;
  std::string grpc_;
  const std::string address_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Connects from each address, sends one ad dated now, waits until they
// are stored and disconnects them all at once: from then on the terminals
// are silent, for the same time.
inline void FallSilent(const ServerProcess& server, const std::vector<int64_t>& ids,
                       const std::vector<std::string>& addresses) {
  std::vector<std::unique_ptr<sim::Terminal>> terminals;
  for (const std::string& address : addresses) {
    terminals.push_back(
        std::make_unique<sim::Terminal>(sim::Silent(server.grpc_address(), address)));
    ASSERT_FALSE(terminals.back()->Connect());
    terminals.back()->Send(AdNow());
  }
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (int64_t id : ids) {
    while (
        Post(server, "/api/cash/" + std::to_string(id) + "/state").json["newest"]["ad"].is_null()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the ad was never stored";
      std::this_thread::sleep_for(milliseconds(50));
    }
  }
  for (auto& t : terminals) t->Cancel();
  for (auto& t : terminals) ASSERT_TRUE(t->WaitDone(kWait));
}

inline void FallSilent(const ServerProcess& server, int64_t id, const std::string& address) {
  FallSilent(server, std::vector<int64_t>{id}, std::vector<std::string>{address});
}

// The list answer for body once done holds of its alerts, or the last one
// after timeout.
inline Json AlertsWhen(const ServerProcess& server, const std::string& body,
                       const std::function<bool(const Json&)>& done, milliseconds timeout = kWait) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Json alerts;
  do {
    alerts = Post(server, "/api/alert/list", body).json["alerts"];
    if (done(alerts)) break;
    std::this_thread::sleep_for(milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return alerts;
}

// A webhook receiver on loopback that records every body posted to it (the
// server's "plain" format: title, resolved, lines, link).
class RecordingWebhook {
 public:
  RecordingWebhook()
      : server_([this](http::Server& s) {
          s.NewGroup("").Any("/hook", [this](http::ContextPtr c, http::Done done) {
            {
              std::lock_guard lock(mu_);
              bodies_.push_back(Json::parse(c->Body(), nullptr, false));
            }
            c->SendJson(200, "{}");
            done({});
          });
        }) {}
  // The settings that send the server's notifications here.
  std::map<std::string, std::string> Env() const {
    return {{"ALERT_WEBHOOK_URL", "http://127.0.0.1:" + std::to_string(server_.port()) + "/hook"},
            {"ALERT_WEBHOOK_FORMAT", "plain"}};
  }
  std::vector<Json> Bodies() const {
    std::lock_guard lock(mu_);
    return bodies_;
  }
  // The bodies once there are n (or after kWait).
  std::vector<Json> WaitFor(size_t n) const {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (Bodies().size() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    return Bodies();
  }

 private:
  mutable std::mutex mu_;
  std::vector<Json> bodies_;
  http::testing::TestServer server_;
};

// How often the log holds needle.
inline size_t Count(const std::string& log, const std::string& needle) {
  size_t n = 0;
  for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
  return n;
}

// The notifications of a group the server logged ("Оповещение [store:1] …").
inline size_t Notifications(const ServerProcess& server, const std::string& group,
                            const std::string& title_part = "") {
  const std::string log = server.Log();
  const std::string head = "Оповещение [" + group + "] " + title_part;
  return Count(log, head);
}

}  // namespace alerttest
