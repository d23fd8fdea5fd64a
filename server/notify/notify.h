// Alert notifications: e-mail (SMTP with STARTTLS), Telegram and a webhook,
// behind one outbox.
//
// The settings come from the environment (LoadSettings): each channel is
// configured or not, and a notification goes to every configured channel.
//   E-mail:   ALERT_SMTP_SERVER (host:port), ALERT_SMTP_FROM, ALERT_SMTP_TO
//             (addresses separated by commas), ALERT_SMTP_USER,
//             ALERT_SMTP_PASSWORD or ALERT_SMTP_PASSWORD_FILE,
//             ALERT_SMTP_CA_FILE (a CA bundle to trust instead of the
//             system's). STARTTLS is always required.
//   Telegram: ALERT_TELEGRAM_TOKEN or ALERT_TELEGRAM_TOKEN_FILE,
//             ALERT_TELEGRAM_CHAT, ALERT_TELEGRAM_API (the Bot API's base
//             address, https://api.telegram.org by default).
//   Webhook:  ALERT_WEBHOOK_URL, ALERT_WEBHOOK_FORMAT (alertmanager, the
//             default: the Prometheus Alertmanager webhook payload, version
//             4; or plain: title, resolved, lines, link),
//             ALERT_WEBHOOK_SECRET or ALERT_WEBHOOK_SECRET_FILE (sent as
//             "Authorization: Bearer ...").
//   CONSOLE_URL: the console's base address, for the links of alerts.
// A secret file must be readable by its owner alone. Secrets never reach
// the log, View() or the text of an error handed to a caller.
//
// The outbox delivers on a thread of its own: Post returns at once. A
// failed delivery is tried again after a back-off that doubles per channel
// (jittered) up to a cap, or after the delay a 429 answer asks for (at
// most that cap); a notification still undelivered past its age limit is
// dropped with a log line, as is the oldest one of a channel whose queue
// is full. Stop (or the destructor) must not be called from a Test
// callback.
//
// Thread safety: every member of Outbox may be called from any thread.
// Callbacks of Test run on the outbox's thread (on the caller's when the
// channel is not configured or the outbox has stopped, on Stop's caller for
// tests still waiting then).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/time.h"

namespace logger {
class Logger;
}
namespace metrics {
class Registry;
}

namespace notify {

// One alert of a notification.
struct Line {
  std::string rule;   // "cash_silent"
  std::string store;  // store name ("" for none)
  std::string cash;   // terminal name ("" for none)
  common::Time since;  // when the condition began
  std::string text;   // "Касса «К-3» молчит 42 мин в часы работы"
  std::map<std::string, std::string> labels;  // rule, store, cash, address… (for the webhook)
};

struct Notification {
  bool resolved = false;
  std::string title;  // "Магазин «Тверская»: 3 кассы молчат"
  std::vector<Line> lines;
  std::string link;   // the console page
  std::string group;  // grouping key, "store:12"
};

enum class Channel { kEmail, kTelegram, kWebhook };
inline constexpr Channel kChannels[] = {Channel::kEmail, Channel::kTelegram, Channel::kWebhook};

// "email", "telegram", "webhook": the channel's name in logs, View and
// metrics.
std::string_view ChannelName(Channel c);

struct EmailSettings {
  std::string host;
  int port = 0;
  std::string from;
  std::vector<std::string> to;
  std::string user;      // empty: no AUTH
  std::string password;  // secret
  std::string ca_file;   // empty: the system's CA bundle
};

struct TelegramSettings {
  std::string token;  // secret
  std::string chat;
  std::string api = "https://api.telegram.org";
};

enum class WebhookFormat { kAlertmanager, kPlain };

struct WebhookSettings {
  std::string url;
  WebhookFormat format = WebhookFormat::kAlertmanager;
  std::string secret;  // empty: no Authorization header
};

struct Settings {
  std::optional<EmailSettings> email;
  std::optional<TelegramSettings> telegram;
  std::optional<WebhookSettings> webhook;
  std::string console_url;  // no trailing "/"; empty when unset

  // Delivery: the first back-off, its cap, the age past which an
  // undelivered notification is dropped, and each channel's queue bound.
  common::Duration retry_first = 5 * common::kSecond;
  common::Duration retry_max = 10 * common::kMinute;
  common::Duration max_age = 6 * common::kHour;
  size_t queue_limit = 1000;
  // One delivery's connect and total time limits.
  common::Duration connect_timeout = 10 * common::kSecond;
  common::Duration total_timeout = 30 * common::kSecond;
};

// Reads a variable: nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The settings of the variables above, as env reads them; an empty
// variable counts as unset. A bad setting (a malformed address, a channel
// half configured, a secret given twice, a secret file that is missing,
// empty or readable by group or others) is an error naming the variable or
// the file, never a secret's value.
common::Error LoadSettings(const EnvLookup& env, Settings* out);
// LoadSettings over the process environment.
common::Error LoadSettingsFromEnv(Settings* out);

inline const common::Error ErrNotConfigured = common::Error::New("Канал уведомлений не настроен");
inline const common::Error ErrStopped = common::Error::New("Отправка уведомлений остановлена");

class Outbox {
 public:
  // Starts the delivery thread. log: where the outbox logs (the process
  // logger "Notify" when null); it must outlive the outbox.
  explicit Outbox(Settings settings, const logger::Logger* log = nullptr);
  // Stops (see Stop).
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Queues n for every configured channel; returns at once. Nothing
  // happens when no channel is configured or the outbox has stopped.
  void Post(Notification n);
  // Sends one test message on channel c now, ahead of the queue, and
  // calls done with the result (ErrNotConfigured for a channel that is
  // not configured). A test is not tried again.
  void Test(Channel c, std::function<void(common::Error)> done);
  // The channels' settings without secrets:
  //   {"email": {"configured": true, "server": "host:port", "from": ..., "to": [...],
  //              "user": ..., "password": true}, "telegram": {...}, "webhook": {...},
  //    "console_url": ...}
  // where a secret shows only whether it is set.
  nlohmann::json View() const;

  struct Counts {
    uint64_t sent = 0;     // notifications delivered
    uint64_t failed = 0;   // delivery attempts that failed
    uint64_t dropped = 0;  // notifications given up (too old, or the queue full)
  };
  Counts Count(Channel c) const;
  // Adds scostat_notifications_{sent,failed,dropped}_total{channel="..."}
  // to registry, read from this outbox at every scrape; the outbox must
  // outlive the registry's use.
  void RegisterMetrics(metrics::Registry& registry) const;

  // Ends delivery promptly: an attempt in flight is cut off, pending tests
  // are answered ErrStopped, and the thread is joined. Idempotent.
  void Stop();

 private:
  struct Item;
  struct TestJob;
  struct Queue;

  bool configured(Channel c) const;
  void Loop();
  void DeliverDue(std::unique_lock<std::mutex>& lock);
  void RunTests(std::unique_lock<std::mutex>& lock);
  std::string Redact(std::string text) const;

  const Settings settings_;
  const logger::Logger* const log_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::vector<std::unique_ptr<Queue>> queues_;  // by Channel, guarded by mu_
  std::deque<std::unique_ptr<TestJob>> tests_;  // guarded by mu_
  std::thread thread_;
};

}  // namespace notify
