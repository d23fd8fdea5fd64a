// Alerts: the server speaks first. Once an evaluation period (and at
// start) the built-in rules (rules.h) look at the fleet's state, the
// unknown addresses, the terminals' interventions and the server's own
// health; what holds long enough fires an alert, sent as grouped
// notifications through a Sender (notification.h) and kept in the
// database with its state, so that a restart neither sends it again nor
// forgets it (tracker.h says how noise is kept down; maintenance.h how
// windows hold alerts back).
//
// The evaluation runs as a chain of scheduler tasks at kPriority, below
// the REST requests', each a bounded part of the storage work (settings,
// the fleet, an hour's activity, the alerts' write), and never on an I/O
// or timer thread. With several processes on one PostgreSQL database only
// the holder of the evaluation's lease (a row of alert_lease with holder
// and expiry, renewed every evaluation) evaluates and sends: a row needs
// no connection of its own, survives a pooled connection being replaced,
// and an ended process's lease runs out by itself. An SQLite file has one
// server, which needs no lease.
//
// After a start, the silence rules (cash_silent, store_down, cash_never)
// neither fire nor resolve until every terminal has had a full request
// interval to reconnect (Options::grace); the rule's hold-down follows.
//
// Thread safety: Alerts is made once at start-up and lives as long as the
// process; its methods may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "alerts/notification.h"
#include "api/api.h"
#include "auth/access.h"
#include "common/error.h"
#include "db/storage.h"
#include "hours/chain_zone.h"
#include "metrics/metrics.h"
#include "newest/newest.h"
#include "scheduler/scheduler.h"
#include "stats/connections.h"

namespace alerts {

// Below the REST requests' (kPriorityHigh), above the collection's.
inline constexpr int kPriority = 0;

struct Options {
  common::Duration interval = 5 * common::kSecond;  // between evaluations
  common::Duration grace = 0;                   // after the start, before silence counts
  bool lease = false;                           // several processes may share the database
  std::string database_folder;                  // whose disk the server rule watches; "" none
  std::string link = "/alerts";  // the console's alerts page; the channels put CONSOLE_URL before it
  hours::NamedZone chain = hours::MachineZone();
};

// The notification channels as the routes show and test them
// (OutboxSender over notify::Outbox); the routes test only a channel that
// View shows configured.
class Channels {
 public:
  virtual ~Channels() = default;
  // The channels' settings without secrets: {"email": {"configured":
  // bool, …}, "telegram": {…}, "webhook": {…}, …}.
  virtual nlohmann::json View() const = 0;
  // Sends one test message on the channel ("email", "telegram",
  // "webhook"); done gets ok or the failure (any thread).
  virtual void Test(const std::string& channel, std::function<void(common::Error)> done) = 0;
};

class Alerts {
 public:
  // newest: the fleet's newest record times (newest/newest.h), which the
  // evaluation reads instead of asking the storage for every terminal's.
  Alerts(db::Storage* storage, scheduler::Scheduler& s, const stats::Connections& connections,
         newest::Times* newest, Sender* sender, Options options);
  ~Alerts();
  Alerts(const Alerts&) = delete;
  Alerts& operator=(const Alerts&) = delete;

  // Evaluates at once and then every interval.
  void Start();
  // One evaluation now (skipped while one runs); done, when set, is called
  // once it is over (on a scheduler thread).
  void Evaluate(std::function<void()> done = nullptr);

  // The routes under /api/alert (README, section "Alerts"). channels may be
  // null.
  void Routes(http::Group& api, const api::Layers& layers, auth::Access* access,
              Channels* channels);
  // scostat_alerts_firing{rule}: the alerts firing or acknowledged, as the
  // last evaluation (or, without the lease, the last look) left them.
  void Watch(metrics::Registry& registry);

 private:
  struct Run;
  struct Memory;
  void Finish(Run& run);
  void Step(const std::shared_ptr<Run>& run, size_t step);

  db::Storage* const storage_;
  scheduler::Scheduler& scheduler_;
  const stats::Connections& connections_;
  newest::Times* const newest_;
  Sender* const sender_;
  const Options options_;
  const common::Time started_;
  const std::string holder_;
  std::unique_ptr<Memory> memory_;  // what evaluations keep between them
  mutable std::mutex mu_;
  bool running_ = false;                  // guarded by mu_
  std::map<std::string, size_t> firing_;  // guarded by mu_
};

// ALERT_EVALUATION_INTERVAL (seconds, default 5) from the environment, over
// the given options.
Options OptionsFromEnv(Options base);

}  // namespace alerts
