// The outbox: per-channel queues delivered by one thread, with back-off,
// an age limit and a bound.
#include <algorithm>
#include <chrono>
#include <random>

#include "logger/logger.h"
#include "metrics/metrics.h"
#include "notify/deliver.h"
#include "notify/notify.h"

namespace notify {

using Clock = std::chrono::steady_clock;

namespace {

// The logger of an Outbox built with a null log. The static is built once, on first use, and lives
// until the program ends, so the pointer kept in log_ stays valid.
const logger::Logger& DefaultLog() {
  static const logger::Logger log("Notify");
  return log;
}

Clock::duration ToClock(common::Duration d) { return std::chrono::nanoseconds(d); }

// d scaled by a random factor in [0.8, 1.2): channels failing together
// do not come back in step.
common::Duration Jitter(common::Duration d) {
  // One generator per thread needs no lock; each is seeded on first use.
  thread_local std::mt19937_64 random{std::random_device{}()};
  return static_cast<common::Duration>(
      static_cast<double>(d) * std::uniform_real_distribution<double>(0.8, 1.2)(random));
}

// The origin of a URL ("https://hooks.example.com"), without user and
// password, with "/…" when a path follows: the path and query may hold a
// token.
std::string Origin(const std::string& url) {
  // Without "://" the authority starts at 0. For "u:p@h/x" path is 5, the authority "u:p@h", the
  // last '@' is at 3, and the result is "h/…".
  const size_t scheme = url.find("://");
  const size_t host = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t path = url.find_first_of("/?#", host);
  std::string authority = url.substr(host, path == std::string::npos ? path : path - host);
  // The last '@' is taken, so an '@' inside the password goes with the rest of it.
  if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  return url.substr(0, host) + authority + (path == std::string::npos ? "" : "/…");
}

Notification TestNotification() {
  Notification n;
  n.title = "Проверка уведомлений scostat";
  Line line;
  line.rule = "test";
  line.since = common::Time::Now();
  line.text = "Тестовое сообщение: канал уведомлений настроен";
  n.lines.push_back(std::move(line));
  n.group = "test";
  return n;
}

}  // namespace

struct Outbox::Item {
  uint64_t id;
  Clock::time_point posted;
  std::shared_ptr<const Notification> notification;
};

// A test message waiting for the delivery thread. Whoever takes the job out of tests_ must call
// done, once and without holding mu_.
struct Outbox::TestJob {
  Channel channel;
  std::function<void(common::Error)> done;
};

// One channel's state, guarded by mu_. A failed head stays at the front until it is delivered,
// ages out or is pushed out, so later items wait behind it.
struct Outbox::Queue {
  std::deque<Item> items;
  common::Duration backoff = 0;  // the last delay after a failure; 0 after a success
  Clock::time_point next_try{};  // no attempt before it
  // Tells DeliverDue, after it has had the lock released, whether the head is still the item it
  // sent.
  uint64_t next_id = 0;
  Counts counts;
};

std::string_view ChannelName(Channel c) {
  switch (c) {
    case Channel::kEmail:
      return "email";
    case Channel::kTelegram:
      return "telegram";
    case Channel::kWebhook:
      return "webhook";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

Outbox::Outbox(Settings settings, const logger::Logger* log)
    : settings_(std::move(settings)), log_(log ? log : &DefaultLog()) {
  // Each channel gets a queue, configured or not, as queues_ is indexed by the channel's number:
  // the enumerators must count from 0 in step with kChannels.
  for (size_t i = 0; i < std::size(kChannels); ++i) queues_.push_back(std::make_unique<Queue>());
  std::string channels;
  for (const Channel c : kChannels) {
    if (configured(c)) channels += (channels.empty() ? "" : ", ") + std::string(ChannelName(c));
  }
  log_->Infof("Каналы уведомлений: %s", channels.empty() ? "не настроены" : channels);
  InitCurl();
  // Started last: Loop reads the settings and the queues at once.
  thread_ = std::thread([this] { Loop(); });
}

Outbox::~Outbox() { Stop(); }

bool Outbox::configured(Channel c) const {
  switch (c) {
    case Channel::kEmail:
      return settings_.email.has_value();
    case Channel::kTelegram:
      return settings_.telegram.has_value();
    case Channel::kWebhook:
      return settings_.webhook.has_value();
  }
  return false;
}

// Blanks out every configured secret. Error texts pass through here before they are logged or
// handed to a caller, since they may quote the URL or the token.
std::string Outbox::Redact(std::string text) const {
  std::vector<std::string> secrets;
  if (settings_.email) secrets.push_back(settings_.email->password);
  if (settings_.telegram) secrets.push_back(settings_.telegram->token);
  if (settings_.webhook) {
    secrets.push_back(settings_.webhook->secret);
    secrets.push_back(settings_.webhook->url);
  }
  for (const std::string& secret : secrets) {
    // An empty secret would be found at every position, and the loop would never end.
    if (secret.empty()) continue;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

// Queues n for every configured channel and returns without waiting for delivery. The channels
// share one immutable copy. After Stop the notification is silently ignored.
void Outbox::Post(Notification n) {
  auto shared = std::make_shared<const Notification>(std::move(n));
  const Clock::time_point now = Clock::now();
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    for (const Channel c : kChannels) {
      if (!configured(c)) continue;
      Queue& q = *queues_[static_cast<size_t>(c)];
      // A limit of 0 counts as 1, which also ensures that the queue has a front to drop. With a
      // limit of 2 and two items waiting, the third post pushes out the first.
      if (q.items.size() >= std::max<size_t>(1, settings_.queue_limit)) {
        log_->Warnf("Очередь уведомлений канала %s полна: старейшее уведомление «%s» отброшено",
                    ChannelName(c), q.items.front().notification->title);
        q.items.pop_front();
        ++q.counts.dropped;
      }
      q.items.push_back(Item{q.next_id++, now, shared});
    }
  }
  wake_.notify_one();
}

// Calls done exactly once: on the caller's thread, before returning, if the channel is not
// configured or the outbox has stopped, otherwise on the delivery thread or from Stop.
void Outbox::Test(Channel c, std::function<void(common::Error)> done) {
  if (!configured(c)) {
    done(ErrNotConfigured);
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (!stopping_) {
      tests_.push_back(std::make_unique<TestJob>(TestJob{c, std::move(done)}));
      // A moved-from std::function has an unspecified state; clearing it makes the check below
      // reliable. That check runs after the lock is released, so done may call back into the
      // outbox.
      done = nullptr;
    }
  }
  if (done) {
    done(ErrStopped);
    return;
  }
  wake_.notify_one();
}

// The settings for display. Secrets appear only as flags saying whether they are set, and the
// webhook URL is cut to its origin.
nlohmann::json Outbox::View() const {
  nlohmann::json view = nlohmann::json::object();
  nlohmann::json email = {{"configured", settings_.email.has_value()}};
  if (const auto& e = settings_.email) {
    email["server"] = e->host + ":" + std::to_string(e->port);
    email["from"] = e->from;
    email["to"] = e->to;
    email["user"] = e->user;
    email["password"] = !e->password.empty();
    email["ca_file"] = e->ca_file;
  }
  nlohmann::json telegram = {{"configured", settings_.telegram.has_value()}};
  if (const auto& t = settings_.telegram) {
    telegram["chat"] = t->chat;
    telegram["api"] = t->api;
    telegram["token"] = true;
  }
  nlohmann::json webhook = {{"configured", settings_.webhook.has_value()}};
  if (const auto& w = settings_.webhook) {
    webhook["url"] = Origin(w->url);
    webhook["format"] = w->format == WebhookFormat::kPlain ? "plain" : "alertmanager";
    webhook["secret"] = !w->secret.empty();
  }
  view["email"] = std::move(email);
  view["telegram"] = std::move(telegram);
  view["webhook"] = std::move(webhook);
  view["console_url"] = settings_.console_url;
  return view;
}

Outbox::Counts Outbox::Count(Channel c) const {
  std::lock_guard lock(mu_);
  return queues_[static_cast<size_t>(c)]->counts;
}

void Outbox::RegisterMetrics(metrics::Registry& registry) const {
  const auto add = [&](const char* name, const char* help, uint64_t Counts::*member) {
    // The callback outlives this call, so it holds member by value. It also holds this: the
    // registry must not pull once the outbox is gone.
    registry.AddPulled(name, help, metrics::Type::kCounter, {"channel"}, [this, member] {
      std::vector<metrics::Sample> samples;
      for (const Channel c : kChannels) {
        if (!configured(c)) continue;
        samples.push_back({{std::string(ChannelName(c))}, static_cast<double>(Count(c).*member)});
      }
      return samples;
    });
  };
  add("scostat_notifications_sent_total", "Notifications delivered, by channel.", &Counts::sent);
  add("scostat_notifications_failed_total", "Notification delivery attempts that failed, by channel.",
      &Counts::failed);
  add("scostat_notifications_dropped_total",
      "Notifications given up undelivered (too old, or the queue full), by channel.",
      &Counts::dropped);
}

// Cuts a running delivery short, joins the thread and answers the tests left over. A second call
// finds nothing to join, so the destructor may follow an explicit Stop. It must not be called from
// a done callback run by the delivery thread, which would join itself.
void Outbox::Stop() {
  std::vector<std::unique_ptr<TestJob>> unanswered;
  {
    std::lock_guard lock(mu_);
    // Set under the lock: otherwise Loop could check the flag, miss the notify and then go to
    // sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(mu_);
    for (auto& job : tests_) unanswered.push_back(std::move(job));
    tests_.clear();
  }
  for (auto& job : unanswered) job->done(ErrStopped);
}

// Holds mu_ except while waiting and while RunTests and DeliverDue send. Tests go first, then each
// channel gets at most one attempt per round, so a long queue holds up neither the tests nor the
// other channels.
void Outbox::Loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    RunTests(lock);
    if (stopping_) break;
    DeliverDue(lock);
    // A test may have come in while DeliverDue had the lock released. Nobody was waiting then, so
    // its notify is lost, and sleeping now would leave it unanswered.
    if (stopping_ || !tests_.empty()) continue;
    std::optional<Clock::time_point> next;
    for (const Channel c : kChannels) {
      const Queue& q = *queues_[static_cast<size_t>(c)];
      if (q.items.empty()) continue;
      // Waking for the head's age limit too, so an old one is dropped on time.
      const Clock::time_point due =
          std::min(q.next_try, q.items.front().posted + ToClock(settings_.max_age));
      next = next ? std::min(*next, due) : due;
    }
    // Something is due already, such as the next item after a success, which resets next_try.
    if (next && *next <= Clock::now()) continue;
    // Posts, tests and Stop notify: any wake-up, spurious ones included,
    // re-reads the queues.
    if (next) {
      wake_.wait_until(lock, *next);
    } else {
      wake_.wait(lock);
    }
  }
}

void Outbox::RunTests(std::unique_lock<std::mutex>& lock) {
  while (!tests_.empty() && !stopping_) {
    std::unique_ptr<TestJob> job = std::move(tests_.front());
    tests_.pop_front();
    lock.unlock();
    // Sent without the lock, so Post and Count do not wait for the network. The result touches
    // neither the counts nor the back-off of the channel.
    const Attempt attempt = Deliver(job->channel, settings_, TestNotification(), stopping_);
    common::Error result = attempt.err;
    // ErrStopped is passed on as it is, so that the receiver can still recognise it with Is; other
    // errors are rebuilt from their redacted text.
    if (result && !result.Is(ErrStopped)) {
      result = common::Error::New(Redact(result.Message()));
      log_->Warnf("Тестовое уведомление (канал %s) не доставлено: %s", ChannelName(job->channel),
                  result);
    } else if (!result) {
      log_->Infof("Тестовое уведомление отправлено (канал %s)", ChannelName(job->channel));
    }
    job->done(result);
    lock.lock();
  }
}

// Drops what is too old, then makes one attempt for each channel whose back-off has passed. Called
// and left with the lock held.
void Outbox::DeliverDue(std::unique_lock<std::mutex>& lock) {
  for (const Channel c : kChannels) {
    if (stopping_) return;
    Queue& q = *queues_[static_cast<size_t>(c)];
    const Clock::time_point now = Clock::now();
    // Checked before next_try, so an item also ages out in the middle of a back-off.
    while (!q.items.empty() && now - q.items.front().posted >= ToClock(settings_.max_age)) {
      log_->Warnf("Уведомление «%s» (канал %s) не доставлено за %s и отброшено",
                  q.items.front().notification->title, ChannelName(c),
                  logger::Dur{settings_.max_age});
      q.items.pop_front();
      ++q.counts.dropped;
    }
    if (q.items.empty() || now < q.next_try) continue;
    // A copy, because Post may pop the head while the lock is released; its shared_ptr keeps the
    // notification alive.
    const Item item = q.items.front();
    lock.unlock();
    const Attempt attempt = Deliver(c, settings_, *item.notification, stopping_);
    lock.lock();
    // Cut short by Stop: neither a success nor a failure, so nothing is counted.
    if (attempt.err.Is(ErrStopped)) return;
    if (!attempt.err) {
      ++q.counts.sent;
      q.backoff = 0;
      q.next_try = {};
      // Post may have dropped it meanwhile to make room.
      if (!q.items.empty() && q.items.front().id == item.id) q.items.pop_front();
      log_->Debugf("Уведомление «%s» отправлено (канал %s)", item.notification->title,
                   ChannelName(c));
      continue;
    }
    ++q.counts.failed;
    // Doubles up to retry_max: with 50 ms and 200 ms the steps are 50, 100, 200, 200.
    q.backoff = q.backoff == 0 ? settings_.retry_first : std::min(2 * q.backoff, settings_.retry_max);
    // A wait asked for by the server replaces the jittered back-off, but retry_max bounds both.
    // The back-off has still doubled, for a later failure without such a request.
    const common::Duration delay = attempt.retry_after > 0
                                       ? std::min(attempt.retry_after, settings_.retry_max)
                                       : std::min(Jitter(q.backoff), settings_.retry_max);
    q.next_try = Clock::now() + ToClock(delay);
    log_->Warnf("Уведомление «%s» (канал %s) не доставлено: %s; следующая попытка через %s",
                item.notification->title, ChannelName(c), Redact(attempt.err.Message()),
                logger::Dur{delay});
  }
}

}  // namespace notify
