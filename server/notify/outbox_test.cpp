// The outbox against fake Telegram and webhook endpoints on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "http/testing/test_server.h"
#include "logger/logger.h"
#include "metrics/metrics.h"
#include "notify/notify.h"
#include "server_process.h"

namespace notify {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Made of the kinds of characters LoadTelegram accepts in a token: letters, digits, ':', '_' and
// '-'.
constexpr const char* kToken = "123456:TOKEN-SECRET_value";
constexpr const char* kHookSecret = "hook-Bearer-secret";

// An HTTP endpoint that records every request and answers from a script
// (then 200 with {"ok":true}). A hanging endpoint never answers.
class FakeEndpoint {
 public:
  struct Request {
    std::string path;
    std::string authorization;
    nlohmann::json body;
    Clock::time_point at;
  };
  struct Answer {
    int status;
    std::string body;
    std::string retry_after;  // the Retry-After header; empty for none
  };

  // Each request takes the next answer of the script, so the script's order is the order of the
  // attempts. The handler runs on the server's side while the test reads, hence mu_ around
  // requests_ and script_.
  explicit FakeEndpoint(std::deque<Answer> script = {}, bool hang = false)
      : script_(std::move(script)),
        server_([this, hang](http::Server& s) {
          s.NewGroup("").Any("/fake", [this, hang](http::ContextPtr ctx, http::Done done) {
            Answer answer{200, R"({"ok":true})", ""};
            {
              std::lock_guard lock(mu_);
              // Parsing without exceptions: a body that is not JSON is stored as a discarded value
              // and fails the test's comparisons instead of throwing in the handler.
              requests_.push_back({ctx->Path(), ctx->Header("Authorization"),
                                   nlohmann::json::parse(ctx->Body(), nullptr, false),
                                   Clock::now()});
              if (!script_.empty()) {
                answer = script_.front();
                script_.pop_front();
              }
            }
            if (hang) {
              // Keeping done without calling it leaves the request open, so the client waits until
              // it gives up or is stopped.
              held_.push_back(std::move(done));
              return;
            }
            if (!answer.retry_after.empty()) ctx->SetHeader("Retry-After", answer.retry_after);
            ctx->SendJson(answer.status, answer.body);
            done({});
          });
        }) {}

  int port() const { return server_.port(); }
  // The base address; every path below it is answered.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + "/fake"; }

  // The requests once there are n of them (or after 10 s).
  std::vector<Request> WaitFor(size_t n) {
    // Returns a copy, which may hold more than n requests, or fewer after the deadline: callers
    // assert the size before indexing. WaitFor(0) returns at once with what has come so far.
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      {
        // Held for one look at a time, so the handler can add requests between the polls.
        std::lock_guard lock(mu_);
        if (requests_.size() >= n) return requests_;
      }
      std::this_thread::sleep_for(5ms);
    }
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  std::mutex mu_;
  std::deque<Answer> script_;
  std::vector<Request> requests_;
  std::vector<http::Done> held_;
  // Declared last: built after the members its handler uses, and destroyed before them.
  http::testing::TestServer server_;
};

// A logger writing into a file of dir, and its text.
struct CapturedLog {
  // Members are initialised in the order of their declaration, path, fd, log, and each needs the
  // one before it. The object must outlive the outbox that logs into it, so tests declare it
  // first.
  explicit CapturedLog(const testsupport::TempDir& dir)
      : path(dir.File("notify.log")),
        fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600)),
        log("Notify", logger::Level::kTrace, {{fd, false}}) {}
  ~CapturedLog() { ::close(fd); }
  std::string Text() const { return testsupport::ReadFile(path); }

  std::string path;
  int fd;
  logger::Logger log;
};

// Settings with short delays and no channel; each test adds the channels it needs. Before jitter
// the retries come after 50, 100, 200 and then 200 ms.
Settings Fast() {
  Settings s;
  s.retry_first = 50 * common::kMillisecond;
  s.retry_max = 200 * common::kMillisecond;
  s.connect_timeout = 2 * common::kSecond;
  s.total_timeout = 5 * common::kSecond;
  s.console_url = "https://scostat.example.com";
  return s;
}

// Two lines alike in everything but the terminal and the text, so a test can tell common labels
// from those of a single alert.
Notification Silent() {
  Notification n;
  n.title = "Магазин «Тверская»: 2 кассы молчат";
  n.link = "/stores/12";
  n.group = "store:12";
  for (const char* cash : {"К-3", "К-4"}) {
    Line line;
    line.rule = "cash_silent";
    line.store = "Тверская";
    line.cash = cash;
    // The last field is the offset from UTC in seconds. The same moment is expected as 07:00 in
    // UTC by the Alertmanager test and as 10:00 by the plain and Telegram ones.
    line.since = common::Time{1798786800, 0, 3 * 3600};  // 2027-01-01 10:00 +03:00
    line.text = std::string("Касса «") + cash + "» молчит 42 мин в часы работы";
    line.labels = {{"address", "Тверская ул., 1"}};
    n.lines.push_back(line);
  }
  return n;
}

// Waits until pred holds (or 10 s pass).
bool Eventually(const std::function<bool()>& pred) {
  // Needed for the counts: the endpoint records a request before the outbox has read the answer
  // and counted it, so a count read right after WaitFor may still be behind.
  const auto deadline = Clock::now() + 10s;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Checks the Alertmanager form of the body for a firing and a resolved notification.
TEST(NotifyOutbox, WebhookAlertmanagerPayload) {
  FakeEndpoint hook;
  Settings s = Fast();
  s.webhook = WebhookSettings{hook.url() + "/hook", WebhookFormat::kAlertmanager, kHookSecret};
  Outbox outbox(s);
  // One channel delivers in the order of posting, so got[0] is the firing notification and got[1]
  // the resolved one.
  outbox.Post(Silent());
  Notification resolved = Silent();
  resolved.resolved = true;
  outbox.Post(resolved);

  const std::vector<FakeEndpoint::Request> got = hook.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, "/fake/hook");
  EXPECT_EQ(got[0].authorization, std::string("Bearer ") + kHookSecret);
  const nlohmann::json& firing = got[0].body;
  EXPECT_EQ(firing["version"], "4");
  EXPECT_EQ(firing["receiver"], "scostat");
  EXPECT_EQ(firing["status"], "firing");
  EXPECT_EQ(firing["groupKey"], "store:12");
  EXPECT_EQ(firing["groupLabels"], (nlohmann::json{{"group", "store:12"}}));
  EXPECT_EQ(firing["externalURL"], "https://scostat.example.com");
  ASSERT_EQ(firing["alerts"].size(), 2u);
  const nlohmann::json& alert = firing["alerts"][0];
  EXPECT_EQ(alert["status"], "firing");
  // The rule appears twice, as alertname and as rule, and the line's own labels are merged in
  // beside store and cash.
  EXPECT_EQ(alert["labels"], (nlohmann::json{{"alertname", "cash_silent"},
                                             {"rule", "cash_silent"},
                                             {"store", "Тверская"},
                                             {"cash", "К-3"},
                                             {"address", "Тверская ул., 1"}}));
  EXPECT_EQ(alert["annotations"]["description"], "Касса «К-3» молчит 42 мин в часы работы");
  EXPECT_EQ(alert["startsAt"], "2027-01-01T07:00:00Z");
  // The zero time marks an alert that has not ended; the resolved one below must carry another.
  EXPECT_EQ(alert["endsAt"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(alert["generatorURL"], "https://scostat.example.com/stores/12");
  // The terminal differs between the alerts: it is no common label.
  EXPECT_EQ(firing["commonLabels"], (nlohmann::json{{"alertname", "cash_silent"},
                                                    {"rule", "cash_silent"},
                                                    {"store", "Тверская"},
                                                    {"address", "Тверская ул., 1"}}));
  // Only the summary, taken from the title, is common: the descriptions name different terminals.
  EXPECT_EQ(firing["commonAnnotations"], (nlohmann::json{{"summary", Silent().title}}));

  const nlohmann::json& done = got[1].body;
  EXPECT_EQ(done["status"], "resolved");
  EXPECT_EQ(done["alerts"][0]["status"], "resolved");
  EXPECT_NE(done["alerts"][0]["endsAt"], "0001-01-01T00:00:00Z");
  EXPECT_TRUE(Eventually([&] { return outbox.Count(Channel::kWebhook).sent == 2; }));
}

TEST(NotifyOutbox, WebhookPlainPayload) {
  FakeEndpoint hook;
  Settings s = Fast();
  // An empty secret: the request must carry no Authorization value, which is checked below.
  s.webhook = WebhookSettings{hook.url(), WebhookFormat::kPlain, ""};
  Outbox outbox(s);
  Notification broken = Silent();
  // A lone 0xff byte is invalid in UTF-8, and nlohmann::json by default throws when it has to dump
  // one. The notification must still arrive, with U+FFFD in place of the byte.
  broken.lines[0].store = "Тверская\xff";  // not UTF-8: its byte is replaced
  outbox.Post(broken);
  outbox.Post(Silent());
  std::vector<FakeEndpoint::Request> got = hook.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].body["lines"][0]["store"], "Тверская\uFFFD");
  // The rest of the test looks at the well-formed notification, which now becomes got[0].
  got.erase(got.begin());
  EXPECT_EQ(got[0].authorization, "");
  const nlohmann::json& body = got[0].body;
  EXPECT_EQ(body["title"], Silent().title);
  EXPECT_EQ(body["resolved"], false);
  // The console address and the notification's link joined, with a single slash between them.
  EXPECT_EQ(body["link"], "https://scostat.example.com/stores/12");
  ASSERT_EQ(body["lines"].size(), 2u);
  EXPECT_EQ(body["lines"][1]["cash"], "К-4");
  // Keeps the line's own offset, where the Alertmanager form turns the time into UTC.
  EXPECT_EQ(body["lines"][1]["since"], "2027-01-01T10:00:00+03:00");
}

TEST(NotifyOutbox, TelegramHonoursRetryAfter) {
  // The wait stands only in the JSON body; the empty third field means that no Retry-After header
  // is sent.
  FakeEndpoint telegram({{429,
                          R"({"ok":false,"error_code":429,"description":"Too Many Requests: retry after 1","parameters":{"retry_after":1}})",
                          ""}});
  Settings s = Fast();
  // DeliverDue caps the server's wait at retry_max: with the 200 ms of Fast the second request
  // would come well before the second that was asked for.
  s.retry_max = 5 * common::kSecond;
  s.telegram = TelegramSettings{kToken, "-1001234", telegram.url()};
  Outbox outbox(s);
  outbox.Post(Silent());

  const std::vector<FakeEndpoint::Request> got = telegram.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, std::string("/fake/bot") + kToken + "/sendMessage");
  // The back-off alone would have come back after 50 ms.
  EXPECT_GE(got[1].at - got[0].at, 950ms);
  const nlohmann::json& body = got[1].body;
  EXPECT_EQ(body["chat_id"], "-1001234");
  const std::string text = body["text"];
  EXPECT_TRUE(text.starts_with(Silent().title)) << text;
  EXPECT_NE(text.find("Касса «К-4» молчит 42 мин в часы работы"), std::string::npos) << text;
  // The time is shown in the line's own offset, 10:00 and not 07:00.
  EXPECT_NE(text.find("Магазин: Тверская; Касса: К-4; Начало: 01.01.2027 10:00"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("https://scostat.example.com/stores/12"), std::string::npos) << text;
  ASSERT_TRUE(Eventually([&] { return outbox.Count(Channel::kTelegram).sent == 1; }));
  // The 429 counts as a failed attempt although the server named the time to return.
  EXPECT_EQ(outbox.Count(Channel::kTelegram).failed, 1u);
}

TEST(NotifyOutbox, ServerErrorsBackOffThenDeliverAndCount) {
  // Three failures, then the default 200: four requests in all. The 429 carries its wait in the
  // header this time, not in the body.
  FakeEndpoint hook({{500, "{}", ""}, {503, "{}", ""}, {429, "{}", "1"}});
  Settings s = Fast();
  s.retry_first = 100 * common::kMillisecond;
  // High enough that neither the doubled back-off nor the one-second wait is capped.
  s.retry_max = 10 * common::kSecond;
  s.webhook = WebhookSettings{hook.url(), WebhookFormat::kAlertmanager, ""};
  Outbox outbox(s);
  // Declared after the outbox and so destroyed before it: its callbacks point into the outbox.
  metrics::Registry registry;
  outbox.RegisterMetrics(registry);
  outbox.Post(Silent());

  const std::vector<FakeEndpoint::Request> got = hook.WaitFor(4);
  ASSERT_EQ(got.size(), 4u);
  // 100 ms, then 200 ms, each jittered by at most a fifth; then the
  // Retry-After of the 429.
  EXPECT_GE(got[1].at - got[0].at, 80ms);
  // 200 ms times the smallest factor, 0.8. Only lower bounds are checked, as a busy machine may
  // add any delay.
  EXPECT_GE(got[2].at - got[1].at, 160ms);
  // The back-off stands at 400 ms by now, at most 480 with jitter, so a gap near one second shows
  // that the header was used.
  EXPECT_GE(got[3].at - got[2].at, 950ms);
  // A retry sends the same notification again, unchanged.
  EXPECT_EQ(got[3].body, got[0].body);
  ASSERT_TRUE(Eventually([&] { return outbox.Count(Channel::kWebhook).sent == 1; }));
  EXPECT_EQ(outbox.Count(Channel::kWebhook).failed, 3u);
  const std::string text = registry.Text();
  EXPECT_NE(text.find("scostat_notifications_sent_total{channel=\"webhook\"} 1\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("scostat_notifications_failed_total{channel=\"webhook\"} 3\n"),
            std::string::npos)
      << text;
  // Channels that are not configured have no samples.
  EXPECT_EQ(text.find("channel=\"telegram\""), std::string::npos) << text;
}

// Two ways to lose a notification, each counted as dropped and logged: growing older than max_age,
// and being pushed out of a full queue.
TEST(NotifyOutbox, DropsTooOldAndOverflowing) {
  testsupport::TempDir dir;
  CapturedLog log(dir);
  {
    // Every attempt fails: the notification ages out.
    FakeEndpoint hook(std::deque<FakeEndpoint::Answer>(100, {500, "{}", ""}));
    Settings s = Fast();
    // Attempts start at about 0, 50 and 150 ms; the next wait is up to 200 ms, so the limit falls
    // around the fourth.
    s.max_age = 300 * common::kMillisecond;
    s.webhook = WebhookSettings{hook.url(), WebhookFormat::kPlain, ""};
    Outbox outbox(s, &log.log);
    outbox.Post(Silent());
    ASSERT_TRUE(Eventually([&] { return outbox.Count(Channel::kWebhook).dropped == 1; }));
    // Fewer than the three expected, to leave room for a slow machine.
    EXPECT_GE(outbox.Count(Channel::kWebhook).failed, 2u);
    const size_t requests = hook.WaitFor(0).size();
    // Longer than retry_max, so a retry still pending would show up in this time.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(hook.WaitFor(0).size(), requests);  // no attempt after the drop
    EXPECT_NE(log.Text().find("не доставлено за 300ms и отброшено"), std::string::npos)
        << log.Text();
  }
  {
    // The first attempt fails with a long back-off; the queue holds two.
    FakeEndpoint hook({{500, "{}", ""}});
    Settings s = Fast();
    // After the first failure the next attempt is at least 48 minutes away (an hour times 0.8), so
    // nothing leaves the queue by delivery.
    s.retry_first = s.retry_max = common::kHour;
    s.queue_limit = 2;
    s.webhook = WebhookSettings{hook.url(), WebhookFormat::kPlain, ""};
    Outbox outbox(s, &log.log);
    // The third and fourth posts each push out the oldest, which makes two dropped. It does not
    // matter whether the first attempt has ended, since the failed item stays in the queue.
    for (int i = 0; i < 4; ++i) outbox.Post(Silent());
    ASSERT_TRUE(Eventually([&] { return outbox.Count(Channel::kWebhook).dropped == 2; }));
    EXPECT_NE(log.Text().find("Очередь уведомлений канала webhook полна"), std::string::npos);
  }
}

// Follows a test message through each outcome: channel not configured, delivered, cut short by
// Stop, and asked for after Stop.
TEST(NotifyOutbox, TestMessagesAndPromptStop) {
  FakeEndpoint hook;
  FakeEndpoint hanging({}, /*hang=*/true);
  Settings s = Fast();
  s.total_timeout = 30 * common::kSecond;
  s.webhook = WebhookSettings{hook.url(), WebhookFormat::kPlain, ""};
  s.telegram = TelegramSettings{kToken, "42", hanging.url()};
  auto outbox = std::make_unique<Outbox>(s);

  std::promise<common::Error> email;
  // Answered on this thread before Test returns; the configured channels below are answered from
  // the delivery thread.
  outbox->Test(Channel::kEmail, [&](common::Error err) { email.set_value(err); });
  EXPECT_TRUE(email.get_future().get().Is(ErrNotConfigured));

  std::promise<common::Error> webhook;
  outbox->Test(Channel::kWebhook, [&](common::Error err) { webhook.set_value(err); });
  // An empty error means delivered.
  EXPECT_FALSE(webhook.get_future().get());
  const std::vector<FakeEndpoint::Request> got = hook.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body["title"], "Проверка уведомлений scostat");
  EXPECT_EQ(outbox->Count(Channel::kWebhook).sent, 0u);  // tests are not notifications

  // A Telegram request hangs: stopping cuts it short, far within its 30 s.
  std::promise<common::Error> stuck;
  outbox->Test(Channel::kTelegram, [&](common::Error err) { stuck.set_value(err); });
  // Waits until the request is under way, so that Stop has to interrupt a running delivery and not
  // just answer a queued job.
  ASSERT_EQ(hanging.WaitFor(1).size(), 1u);
  const auto start = Clock::now();
  outbox->Stop();
  // Stop joins the thread, so this time includes the end of the hanging request.
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_TRUE(stuck.get_future().get().Is(ErrStopped));

  std::promise<common::Error> late;
  // The outbox is stopped but still exists: a late test gets its answer at once instead of waiting
  // for a thread that is gone.
  outbox->Test(Channel::kWebhook, [&](common::Error err) { late.set_value(err); });
  EXPECT_TRUE(late.get_future().get().Is(ErrStopped));
  // The destructor calls Stop a second time, which must do no harm.
  outbox.reset();
}

// Makes all three channels fail, then looks for every secret in the log, in View and in the errors
// given to Test.
TEST(NotifyOutbox, SecretsStayOutOfLogViewAndErrors) {
  testsupport::TempDir dir;
  CapturedLog log(dir);
  // Three failures for each endpoint: one for the test message and two for the notification
  // attempts awaited below.
  FakeEndpoint telegram(std::deque<FakeEndpoint::Answer>(3, {500, R"({"ok":false})", ""}));
  FakeEndpoint hook(std::deque<FakeEndpoint::Answer>(3, {401, "{}", ""}));
  const std::string url_token = "URL-TOKEN-in-path";
  Settings s = Fast();
  s.telegram = TelegramSettings{kToken, "42", telegram.url()};
  // user:password in the address too: curl sends them as Basic credentials.
  const std::string url_password = "url-Password";
  // substr(7) cuts off the scheme so that user and password can be put before the host. The URL
  // then holds two secrets, the password and the last part of the path.
  s.webhook = WebhookSettings{"http://hook:" + url_password + "@" + hook.url().substr(7) +
                                  "/hooks/" + url_token,
                              WebhookFormat::kPlain, kHookSecret};
  // Nothing listens there: the connection fails.
  s.email = EmailSettings{"127.0.0.1", testsupport::FreePort(), "scostat@example.com",
                          {"ops@example.com"}, "bot", "smtp-PASSWORD-secret", ""};
  Outbox outbox(s, &log.log);
  outbox.Post(Silent());
  std::vector<std::string> errors;
  for (const Channel c : kChannels) {
    std::promise<common::Error> result;
    outbox.Test(c, [&](common::Error err) { result.set_value(err); });
    const common::Error err = result.get_future().get();
    // Each channel must fail, or there would be no error text to search.
    ASSERT_TRUE(err) << ChannelName(c);
    errors.push_back(err.Message());
  }
  // kChannels has Telegram second, and only its endpoint answers 500.
  EXPECT_NE(errors[1].find("HTTP 500"), std::string::npos) << errors[1];
  // DeliverDue counts a failure and logs it under one hold of the lock, and Count takes the same
  // lock: once the counts are seen, the log lines have been written too.
  ASSERT_TRUE(Eventually([&] {
    return outbox.Count(Channel::kTelegram).failed >= 2 &&
           outbox.Count(Channel::kWebhook).failed >= 2 && outbox.Count(Channel::kEmail).failed >= 1;
  }));

  const std::string view = outbox.View().dump();
  EXPECT_NE(view.find("\"token\":true"), std::string::npos) << view;
  EXPECT_NE(view.find("http://127.0.0.1:" + std::to_string(hook.port()) + "/…"), std::string::npos)
      << view;
  const std::string text = log.Text();
  // Shows that the log was really captured; the searches below would pass on an empty one.
  EXPECT_NE(text.find("канал telegram"), std::string::npos) << text;
  for (const std::string& secret :
       {std::string(kToken), std::string(kHookSecret), url_token, url_password,
        std::string("smtp-PASSWORD-secret")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in the log:\n" << text;
    EXPECT_EQ(view.find(secret), std::string::npos) << secret << " in the view: " << view;
    for (const std::string& e : errors) EXPECT_EQ(e.find(secret), std::string::npos) << e;
  }
}

}  // namespace
}  // namespace notify
