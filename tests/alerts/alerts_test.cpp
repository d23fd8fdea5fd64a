// The alerts against the real server on store.db, with simulated terminals
// over gRPC: a silent terminal fires once after the hold-down and resolves
// when it returns; closed stores, maintenance windows and acknowledgement
// hold notifications back; a store down is one alert; a restart sends
// nothing new.
#include <gtest/gtest.h>

#include <fstream>

#include "alert_fleet.h"

namespace alerttest {
namespace {

// The alerts of the rule in a list answer.
std::vector<Json> Of(const Json& alerts, const std::string& rule) {
  // Matches are copied, so the result outlives the answer it came from. A null or empty list gives
  // an empty vector, which is why callers check the size before taking an element.
  std::vector<Json> out;
  for (const Json& a : alerts) {
    if (a["rule"] == rule) out.push_back(a);
  }
  return out;
}

// For fields that are set: get<std::string> throws on a null, as resolved_at is while an alert is
// firing.
common::Time TimeOf(const Json& j) { return common::ParseRfc3339(j.get<std::string>()).value(); }

class Alerts : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }

  // Also called in mid-test to restart the server. Both processes then work in dir_, so the second
  // finds the store of the first, and the webhook settings stay the same.
  void Start() {
    std::map<std::string, std::string> env = FastEnv();
    env.merge(webhook_.Env());
    // The new process is started before the assignment destroys the old object, so a restarting
    // test must first have waited for the old process to exit.
    server_ = std::make_unique<ServerProcess>(
        testsupport::ServerOptions{.workdir = dir_.path(), .env = env});
    // Requests and terminals need the listeners up, so the start counts as done at this log line.
    // In SetUp a failure here keeps the test body from running.
    ASSERT_TRUE(server_->WaitForLog("Запуск gRPC сервера")) << server_->Log();
  }

  // Members are destroyed in reverse order: server_ goes first, while the webhook it posts to and
  // its working directory still exist.
  testsupport::TempDir dir_;
  RecordingWebhook webhook_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(Alerts, SilentTerminalFiresOnceAfterHoldDownAndResolvesWhenItReturns) {
  FastRules(*server_);
  const int64_t store = AddStore(*server_, "Тверская");
  const int64_t quiet = Register(*server_, "К-1", "Тверская", "127.0.6.1");
  Register(*server_, "К-2", "Тверская", "127.0.6.2");
  // Keeps one terminal of the store alive. With both silent the store itself would count as down,
  // and the alert would be store_down in place of cash_silent.
  Heartbeat alive(*server_, "127.0.6.2");
  FallSilent(*server_, quiet, "127.0.6.1");

  Json alerts = AlertsWhen(*server_, "{}", [](const Json& a) { return !a.empty(); });
  ASSERT_EQ(alerts.size(), 1u) << alerts;
  // Refers into alerts, which is assigned anew further down; use it only before that.
  const Json& fired = alerts[0];
  EXPECT_EQ(fired["rule"], "cash_silent");
  EXPECT_EQ(fired["state"], "firing");
  // Whole objects are compared, so an extra or missing key fails the test as well as a wrong
  // value.
  EXPECT_EQ(fired["cash"], Json({{"id", quiet}, {"name", "К-1"}}));
  EXPECT_EQ(fired["store"], Json({{"id", store}, {"name", "Тверская"}}));
  EXPECT_TRUE(fired["resolved_at"].is_null());
  EXPECT_TRUE(fired["ack"].is_null());
  // The hold-down set by FastRules is 0.01 min, that is 0.01 * 60 s = 600 ms, measured from since,
  // not from the last sign of life.
  EXPECT_GE(common::Sub(TimeOf(fired["fired_at"]), TimeOf(fired["since"])),
            600 * common::kMillisecond)
      << "fired before its hold-down";
  EXPECT_NE(fired["text"].get<std::string>().find("Касса «К-1» молчит"), std::string::npos);
  EXPECT_EQ(Post(*server_, "/api/alert/counts").json, Json({{"acknowledged", 0}, {"firing", 1}}));
  EXPECT_NE(testsupport::HttpCall(server_->http_address(), "GET", "/metrics")
                .body.find("scostat_alerts_firing{rule=\"cash_silent\"} 1"),
            std::string::npos);

  // Many evaluations later: still one alert, one notification.
  std::this_thread::sleep_for(milliseconds(1500));
  // 1.5 s holds about seven evaluations of 0.2 s. FastRules sets repeat to 0, so none of them may
  // notify again.
  EXPECT_EQ(Post(*server_, "/api/alert/list").json["alerts"].size(), 1u);
  EXPECT_EQ(Notifications(*server_, "store:" + std::to_string(store)), 1u) << server_->Log();

  // Connects from the silent terminal's address and sends a fresh ad at once, which ends the
  // silence.
  Heartbeat back(*server_, "127.0.6.1");
  // The state has to be part of the condition: with "all" the list already holds the alert while
  // it is still firing, so waiting for a non-empty list would return too early.
  alerts = AlertsWhen(*server_, R"({"state":"all"})",
                      [](const Json& a) { return a.size() == 1 && a[0]["state"] == "resolved"; });
  ASSERT_EQ(alerts.size(), 1u) << alerts;
  EXPECT_EQ(alerts[0]["state"], "resolved");
  EXPECT_FALSE(alerts[0]["resolved_at"].is_null());
  // Without a state the list leaves resolved alerts out; the same alert is found when asked for by
  // state.
  EXPECT_EQ(Post(*server_, "/api/alert/list").json["alerts"].size(), 0u);
  EXPECT_EQ(Post(*server_, "/api/alert/list", R"({"state":"resolved"})").json["alerts"].size(), 1u);
  EXPECT_TRUE(server_->WaitForLog("Снято: Касса «К-1»")) << server_->Log();

  // The webhook got the same two notifications, the firing one and the
  // resolved one, and then the test message of the channel route.
  std::vector<Json> sent = webhook_.WaitFor(2);
  // WaitFor returns everything received so far, not just the first n, so the equality also catches
  // a surplus notification.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["resolved"], false);
  EXPECT_NE(sent[0]["title"].get<std::string>().find("Касса «К-1» молчит"), std::string::npos);
  ASSERT_EQ(sent[0]["lines"].size(), 1u);
  EXPECT_EQ(sent[0]["link"], "/alerts");  // the console's alerts screen
  EXPECT_EQ(sent[1]["resolved"], true);
  EXPECT_EQ(Post(*server_, "/api/alert/channels").json["webhook"]["configured"], true);
  const Answer test = Post(*server_, "/api/alert/channels/test", R"({"channel":"webhook"})");
  EXPECT_EQ(test.status, 200) << test.body;
  EXPECT_EQ(test.json, Json({{"ok", true}}));
  // The third body is the channel test's; the two before it came from the alert.
  EXPECT_EQ(webhook_.WaitFor(3).size(), 3u);
}

TEST_F(Alerts, SilenceWhileTheStoreIsClosedFiresNothing) {
  FastRules(*server_);
  // Open one hour a day, twelve hours from now.
  const int hour = static_cast<int>((common::Time::Now().seconds / 3600 + 12) % 24);
  char day[64];
  // The closing hour wraps too: an opening at 23:00 closes at "00:00". The text takes 31
  // characters and fits the buffer.
  std::snprintf(day, sizeof day, R"({"open":"%02d:00","close":"%02d:00"})", hour, (hour + 1) % 24);
  std::string week = "[";
  // Seven equal days, with a comma before each but the first. The array stays open here; the "]}"
  // in the AddStore call closes it and the hours object around it.
  for (int i = 0; i < 7; ++i) week += std::string(i ? "," : "") + day;
  AddStore(*server_, "Ночной", R"({"zone":"UTC","week":)" + week + "]}");
  const int64_t quiet = Register(*server_, "Н-1", "Ночной", "127.0.6.11");
  FallSilent(*server_, quiet, "127.0.6.11");

  // Longer than the 1 s grace, 1.8 s of silence and 0.6 s hold-down together (3.4 s), so an alert
  // that was going to fire would have done so.
  std::this_thread::sleep_for(milliseconds(4000));
  // Asks for all states, so that an alert which fired and was resolved again would be seen too.
  EXPECT_EQ(Post(*server_, "/api/alert/list", R"({"state":"all"})").json["alerts"].size(), 0u);
  EXPECT_EQ(Count(server_->Log(), "Оповещение ["), 0u) << server_->Log();
}

TEST_F(Alerts, WholeStoreDownIsOneAlertForTheStore) {
  FastRules(*server_);
  const int64_t store = AddStore(*server_, "Арбат");
  const int64_t a = Register(*server_, "А-1", "Арбат", "127.0.6.21");
  const int64_t b = Register(*server_, "А-2", "Арбат", "127.0.6.22");
  const int64_t c = Register(*server_, "А-3", "Арбат", "127.0.6.23");
  // One call for the three, so that they disconnect together. Falling silent one after another,
  // the first could raise its own alert while the others still counted as alive.
  FallSilent(*server_, {a, b, c}, {"127.0.6.21", "127.0.6.22", "127.0.6.23"});

  const Json alerts = AlertsWhen(*server_, "{}", [](const Json& x) { return !x.empty(); });
  // Five more evaluations and more than a hold-down, giving alerts of the single terminals time to
  // appear beside the store's.
  std::this_thread::sleep_for(milliseconds(1000));
  const Json after = Post(*server_, "/api/alert/list").json["alerts"];
  EXPECT_EQ(after.size(), 1u) << after;
  ASSERT_EQ(Of(after, "store_down").size(), 1u) << after;
  EXPECT_EQ(Of(after, "store_down")[0]["store"]["id"], store);
  EXPECT_TRUE(Of(after, "store_down")[0]["cash"].is_null());
  // Looks at the first non-empty answer, not the later one: a terminal's alert must not even have
  // come briefly before the store's.
  EXPECT_EQ(Of(alerts, "cash_silent").size(), 0u) << "the store's alert holds its terminals' back";
  EXPECT_EQ(Notifications(*server_, "store:" + std::to_string(store)), 1u) << server_->Log();
}

TEST_F(Alerts, MaintenanceWindowHoldsTheAlertBackUntilRemoved) {
  FastRules(*server_);
  const int64_t store = AddStore(*server_, "Ремонт");
  const int64_t quiet = Register(*server_, "Р-1", "Ремонт", "127.0.6.31");
  Register(*server_, "Р-2", "Ремонт", "127.0.6.32");
  Heartbeat alive(*server_, "127.0.6.32");
  const common::Time now = common::Time::Now();
  // The window runs from an hour ago to an hour ahead, so it covers the silence from its beginning
  // and cannot run out during the test.
  const Answer added =
      Post(*server_, "/api/alert/maintenance/add",
           R"({"cash":)" + std::to_string(quiet) + R"(,"from":")" +
               common::FormatRfc3339(common::Add(now, -common::kHour)) + R"(","to":")" +
               common::FormatRfc3339(common::Add(now, common::kHour)) +
               R"(","comment":"замена сканера"})");
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(added.json["comment"], "замена сканера");
  EXPECT_TRUE(added.json["weekly"].is_null());
  EXPECT_EQ(Post(*server_, "/api/alert/maintenance").json["windows"].size(), 1u);
  FallSilent(*server_, quiet, "127.0.6.31");

  // As long as the closed-store test waits: past grace, silence and hold-down, so the window alone
  // explains the empty list.
  std::this_thread::sleep_for(milliseconds(4000));
  EXPECT_EQ(Post(*server_, "/api/alert/list").json["alerts"].size(), 0u);
  EXPECT_EQ(Notifications(*server_, "store:" + std::to_string(store)), 0u) << server_->Log();

  const std::string id = std::to_string(added.json["id"].get<int64_t>());
  EXPECT_EQ(Post(*server_, "/api/alert/maintenance/" + id + "/remove").status, 200);
  // Removing takes the window away for good, so the same id is unknown the second time.
  EXPECT_EQ(Post(*server_, "/api/alert/maintenance/" + id + "/remove").status, 404);
  // The terminal has not been touched since; the silence that lasted through the window is enough
  // to fire once the window is gone.
  const Json alerts = AlertsWhen(*server_, "{}", [](const Json& a) { return !a.empty(); });
  ASSERT_EQ(alerts.size(), 1u) << alerts;
  EXPECT_EQ(alerts[0]["rule"], "cash_silent");
}

TEST_F(Alerts, AcknowledgedAlertStopsRepeating) {
  FastRules(*server_);
  // Names only repeat, now 0.6 s. The short minutes and for of FastRules must stay in force, or
  // nothing would fire within kWait.
  ASSERT_EQ(
      Post(*server_, "/api/alert/rules/edit", R"({"rule":"cash_silent","repeat":0.01})").status,
      200);
  const int64_t store = AddStore(*server_, "Повтор");
  const int64_t quiet = Register(*server_, "П-1", "Повтор", "127.0.6.41");
  Register(*server_, "П-2", "Повтор", "127.0.6.42");
  Heartbeat alive(*server_, "127.0.6.42");
  FallSilent(*server_, quiet, "127.0.6.41");
  const std::string group = "store:" + std::to_string(store);
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  // The first notification is the firing itself; the second proves a repeat. The deadline ends the
  // loop, and the assertion after it reports the failure.
  while (Notifications(*server_, group) < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  ASSERT_GE(Notifications(*server_, group), 2u) << "repeats while firing";

  const Json alerts = Post(*server_, "/api/alert/list").json["alerts"];
  ASSERT_EQ(alerts.size(), 1u);
  const std::string id = std::to_string(alerts[0]["id"].get<int64_t>());
  const Answer ack = Post(*server_, "/api/alert/" + id + "/ack", R"({"comment":"знаем"})");
  ASSERT_EQ(ack.status, 200) << ack.body;
  EXPECT_EQ(ack.json["state"], "acknowledged");
  // This server runs without a users file, so there is no name to record.
  EXPECT_EQ(ack.json["ack"]["by"], "");
  EXPECT_EQ(ack.json["ack"]["comment"], "знаем");
  // Read after the acknowledgement was answered, so a repeat sent just before it belongs to the
  // baseline. The 2 s that follow would hold three more repeats.
  const size_t sent = Notifications(*server_, group);

  std::this_thread::sleep_for(milliseconds(2000));
  EXPECT_EQ(Notifications(*server_, group), sent) << server_->Log();
  const Json now = Post(*server_, "/api/alert/list").json["alerts"];
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0]["state"], "acknowledged");
  EXPECT_EQ(Post(*server_, "/api/alert/counts").json, Json({{"acknowledged", 1}, {"firing", 0}}));
  // A well-formed id that no alert has is 404; one that is not a number is 400.
  EXPECT_EQ(Post(*server_, "/api/alert/999/ack").status, 404);
  EXPECT_EQ(Post(*server_, "/api/alert/x/ack").status, 400);
}

TEST_F(Alerts, RestartWithTheFleetReconnectingSendsNothingNew) {
  FastRules(*server_);
  AddStore(*server_, "Рестарт");
  const int64_t quiet = Register(*server_, "Р-1", "Рестарт", "127.0.6.51");
  Register(*server_, "Р-2", "Рестарт", "127.0.6.52");
  Heartbeat alive(*server_, "127.0.6.52");
  FallSilent(*server_, quiet, "127.0.6.51");
  const Json before = AlertsWhen(*server_, "{}", [](const Json& a) { return !a.empty(); });
  ASSERT_EQ(before.size(), 1u) << before;

  server_->Signal(SIGTERM);
  // The exit must be complete before Start, which opens the same working directory with a new
  // process.
  ASSERT_EQ(server_->Wait(), 0);
  Start();
  // The heartbeat keeps its own copy of the address. Without the new one К-2 would fall silent as
  // well, and after 1.8 s the alerts would no longer be those from before the restart.
  alive.Follow(*server_);
  // The grace, the hold-down and many evaluations.
  std::this_thread::sleep_for(milliseconds(4000));
  // server_ is now the second process, so the notification logged before the restart is not in
  // this count.
  EXPECT_EQ(Count(server_->Log(), "Оповещение ["), 0u) << server_->Log();
  const Json after = Post(*server_, "/api/alert/list").json["alerts"];
  ASSERT_EQ(after.size(), 1u) << after;
  EXPECT_EQ(after[0]["id"], before[0]["id"]) << "the firing alert is kept, not made anew";
  EXPECT_EQ(after[0]["state"], "firing");
}

TEST_F(Alerts, UnknownAddressThatKeepsConnectingFiresForTheAddress) {
  // Runs on the rule's own settings, without FastRules. The list is checked before each attempt,
  // that is after 0, 1 and 2 of them; the alert is expected after the third.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto alerts = Post(*server_, "/api/alert/list").json["alerts"];
    EXPECT_TRUE(alerts.empty()) << "fired after " << attempt << " attempts: " << alerts;
    sim::Terminal stranger(sim::Silent(server_->grpc_address(), "127.0.6.71"));
    ASSERT_FALSE(stranger.Connect());
    // Nothing is cancelled here: the server itself ends the call of an address that is not
    // registered.
    ASSERT_TRUE(stranger.WaitDone(kWait));
    // Two evaluations see each attempt.
    std::this_thread::sleep_for(milliseconds(500));
  }
  const Json alerts = AlertsWhen(*server_, "{}", [](const Json& a) { return !a.empty(); });
  ASSERT_EQ(alerts.size(), 1u) << alerts;
  EXPECT_EQ(alerts[0]["rule"], "unknown_address");
  EXPECT_EQ(alerts[0]["address"], "127.0.6.71");
  EXPECT_TRUE(alerts[0]["cash"].is_null());
  EXPECT_TRUE(server_->WaitForLog("Оповещение [unknown] Неизвестный адрес 127.0.6.71"))
      << server_->Log();
}

TEST_F(Alerts, RulesAndWindowsRefuseBadValuesNamingTheField) {
  const Json rules = Post(*server_, "/api/alert/rules").json["rules"];
  ASSERT_EQ(rules.size(), 7u) << rules;
  // FastRules is not called, so these are the defaults. The test relies on cash_silent being first
  // in the list, here and after the edit below.
  EXPECT_EQ(rules[0], Json({{"enabled", true},
                            {"for", 5.0},
                            {"minutes", 30.0},
                            {"repeat", 60.0},
                            {"rule", "cash_silent"}}));
  // Each body breaks one rule: a value out of range, a wrong type, a field the rule does not have,
  // two targets at once, a missing start, an end before its start. The field is the one the
  // message has to name.
  const struct {
    const char* route;
    const char* body;
    const char* field;
  } cases[] = {
      {"/api/alert/rules/edit", R"({"rule":"cash_silent","minutes":0})", "«minutes»"},
      {"/api/alert/rules/edit", R"({"rule":"cash_silent","for":-1})", "«for»"},
      {"/api/alert/rules/edit", R"({"rule":"cash_silent","enabled":1})", "«enabled»"},
      {"/api/alert/rules/edit", R"({"rule":"cash_silent","hours":3})", "«hours»"},
      {"/api/alert/rules/edit", R"({"rule":"nope"})", "«rule»"},
      {"/api/alert/maintenance/add", R"({"store":1,"cash":2,"weekly":null})", "«store»"},
      {"/api/alert/maintenance/add", R"({"store":1})", "«from»"},
      {"/api/alert/maintenance/add",
       R"({"store":1,"weekly":{"days":[8],"from":"10:00","to":"11:00"}})", "«weekly.days»"},
      {"/api/alert/maintenance/add",
       R"({"store":1,"weekly":{"days":[1],"from":"25:00","to":"11:00"}})", "«weekly.from»"},
      {"/api/alert/maintenance/add",
       R"({"store":1,"from":"2026-01-02T10:00:00Z","to":"2026-01-01T10:00:00Z"})", "«to»"},
      {"/api/alert/list", R"({"state":"pending"})", "«state»"},
  };
  for (const auto& c : cases) {
    const Answer a = Post(*server_, c.route, c.body);
    EXPECT_EQ(a.status, 400) << c.body;
    // The status alone could come from another mistake in the body; the quoted field name shows
    // that the intended check refused it.
    EXPECT_NE(a.json.value("message", "").find(c.field), std::string::npos) << c.body << a.body;
  }
  EXPECT_EQ(Post(*server_, "/api/alert/rules/edit", R"({"rule":"cash_silent","minutes":45})")
                .json["minutes"],
            45.0);
  // The edit's answer could merely echo the request; reading the rules again shows that the value
  // was kept.
  EXPECT_EQ(Post(*server_, "/api/alert/rules").json["rules"][0]["minutes"], 45.0);
  // A channel that is off: shown so, and a test says so.
  EXPECT_EQ(Post(*server_, "/api/alert/channels").json["email"]["configured"], false);
  const Answer test = Post(*server_, "/api/alert/channels/test", R"({"channel":"email"})");
  EXPECT_EQ(test.status, 400) << test.body;
  EXPECT_EQ(test.json["message"], "Канал уведомлений не настроен");
  // An unknown channel is refused like one that is known but not configured.
  EXPECT_EQ(Post(*server_, "/api/alert/channels/test", R"({"channel":"pigeon"})").status, 400);
}

// The hash `scostat --hash-password` prints for password.
std::string HashOf(const std::string& password) {
  // The password goes through the shell in single quotes, so it must not contain one. The newline
  // ending the output is cut off because the hash is put inside a line of the users file.
  testsupport::CommandResult r =
      testsupport::RunCommand("printf '%s\\n' '" + password + "' | '" +
                              testsupport::BinPath("scostat") + "' --hash-password");
  EXPECT_EQ(r.status, 0);
  while (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
  return r.output;
}

TEST(AlertsWithAccessControl, ViewersReadAdminsChangeAndTheAcknowledgementNamesTheUser) {
  testsupport::TempDir dir;
  // One name:role:hash line per user. The stream is a temporary, closed at the end of the
  // statement, so the file is complete before the server starts and reads it.
  std::ofstream(dir.File("users"))
      << "adm:admin:" << HashOf("admin-pw") << "\nvi:viewer:" << HashOf("viewer-pw") << "\n";
  std::map<std::string, std::string> env = FastEnv();
  env["USERS_FILE"] = dir.File("users");
  ServerProcess server(testsupport::ServerOptions{.env = env});
  ASSERT_TRUE(server.WaitForLog("Запуск gRPC сервера")) << server.Log();
  // Posts as who: "adm" or "vi" by password, "cookie:" plus a cookie by session, an empty string
  // without credentials. A body that is not JSON gives a discarded value instead of an exception,
  // so the status can still be checked.
  const auto call = [&](const std::string& who, const std::string& target,
                        const std::string& body = "{}") {
    std::map<std::string, std::string> headers = {{"Content-Type", "application/json"}};
    // "adm:admin-pw" and "vi:viewer-pw", base64.
    if (who == "adm") headers["Authorization"] = "Basic YWRtOmFkbWluLXB3";
    if (who == "vi") headers["Authorization"] = "Basic dmk6dmlld2VyLXB3";
    if (who.rfind("cookie:", 0) == 0) headers["Cookie"] = who.substr(7);
    const testsupport::HttpResponse r =
        testsupport::HttpCall(server.http_address(), "POST", target, body, headers);
    return std::pair{r.status, Json::parse(r.body, nullptr, false)};
  };
  // A terminal that never connects fires at once.
  ASSERT_EQ(call("adm", "/api/alert/rules/edit", R"({"rule":"cash_never","hours":0.0001})").first,
            200);
  ASSERT_EQ(call("adm", "/api/store/add", R"({"name":"Доступ"})").first, 200);
  ASSERT_EQ(
      call("adm", "/api/cash/add", R"({"name":"Д-1","store":"Доступ","address":"127.0.6.61"})")
          .first,
      200);
  Json alerts;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  // The list is fetched before the clock is looked at, so alerts holds the latest answer when the
  // loop ends. A missing list is null, counts as empty and is asked for again.
  while ((alerts = call("vi", "/api/alert/list").second["alerts"]).empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  ASSERT_EQ(alerts.size(), 1u);
  const std::string ack = "/api/alert/" + std::to_string(alerts[0]["id"].get<int64_t>()) + "/ack";

  // No credentials is 401; a viewer who is known but may not change things gets 403 below.
  EXPECT_EQ(call("", "/api/alert/list").first, 401);
  for (const char* target :
       {"/api/alert/counts", "/api/alert/rules", "/api/alert/maintenance", "/api/alert/channels"}) {
    EXPECT_EQ(call("vi", target).first, 200) << target;
  }
  // The refusal must leave the alert as it was, since the administrator acknowledges the same one
  // at the end.
  EXPECT_EQ(call("vi", ack).first, 403);
  EXPECT_EQ(call("vi", "/api/alert/rules/edit", R"({"rule":"cash_never","enabled":false})").first,
            403);
  EXPECT_EQ(call("vi", "/api/alert/maintenance/add",
                 R"({"store":1,"weekly":{"days":[1],"from":"10:00","to":"11:00"}})")
                .first,
            403);

  const testsupport::HttpResponse login = testsupport::HttpCall(
      server.http_address(), "POST", "/api/login", R"({"name":"adm","password":"admin-pw"})",
      {{"Content-Type", "application/json"}});
  ASSERT_EQ(login.status, 200) << login.body;
  // Keeps the name=value part before the first semicolon; the attributes after it are not sent
  // back. Without a semicolon find gives npos and the whole header is taken.
  const std::string cookie =
      login.Header("Set-Cookie").substr(0, login.Header("Set-Cookie").find(';'));
  // Acknowledges by session, not by password, so the name in the answer has to come from the
  // login.
  const auto [status, acked] = call("cookie:" + cookie, ack, R"({"comment":"выезжаем"})");
  ASSERT_EQ(status, 200) << acked;
  EXPECT_EQ(acked["ack"]["by"], "adm");
  EXPECT_EQ(acked["ack"]["comment"], "выезжаем");
}

}  // namespace
}  // namespace alerttest
