// One evaluation as a chain of scheduler tasks: the settings, the fleet,
// the hours of activity, then the decision and the alerts' write.
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <optional>
#include <random>
#include <unordered_map>

#include "alerts/alerts.h"
#include "alerts/conditions.h"
#include "alerts/maintenance.h"
#include "alerts/tracker.h"
#include "api/fleet_time.h"
#include "logger/logger.h"
#include "scheduler/typed.h"
#include "timer/timer.h"

namespace alerts {
namespace {

const logger::Logger& Log() {
  static const logger::Logger log("Alerts");
  return log;
}

constexpr common::Duration kHourSpan = common::kHour;
constexpr common::Duration kWeek = 7 * 24 * common::kHour;
constexpr int kWeeksBefore = 4;
// Resolved alerts are kept this long, for the list of resolved ones.
constexpr common::Duration kKeepResolved = 30 * 24 * common::kHour;

std::string HolderName() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::random_device random;
  return std::string(host) + ":" + std::to_string(::getpid()) + ":" + std::to_string(random());
}

std::optional<double> DiskFreePercent(const std::string& folder) {
  struct statvfs st {};
  if (folder.empty() || ::statvfs(folder.c_str(), &st) != 0 || st.f_blocks == 0) {
    return std::nullopt;
  }
  return 100.0 * static_cast<double>(st.f_bavail) / static_cast<double>(st.f_blocks);
}

std::map<int64_t, Activity> ActivityOf(const std::vector<db::CashCount>& receipts,
                                       const std::vector<db::CashCount>& interventions) {
  std::map<int64_t, Activity> out;
  for (const db::CashCount& c : receipts) out[c.Cashid].receipts = c.N;
  for (const db::CashCount& c : interventions) out[c.Cashid].interventions = c.N;
  return out;
}

}  // namespace

// What evaluations keep between them in memory: the unknown addresses'
// attempts as sampled (to count those of the last hour) and since when
// each terminal is known.
struct Alerts::Memory {
  std::map<std::string, std::deque<std::pair<common::Time, uint64_t>>> attempts;
  std::unordered_map<int64_t, common::Time> known;
  std::optional<common::Time> pruned;  // when resolved alerts were last pruned
};

struct Alerts::Run {
  common::Time now;
  Rules rules = Rules::Of({});
  std::vector<Window> windows;
  std::vector<db::Store> stores;
  std::vector<db::CashNewest> cashes;
  std::unique_ptr<api::StoreTimes> times;
  Seen seen;
  std::vector<db::AlertRow> open;  // the alerts not resolved, as stored
  std::function<void()> done;
  std::vector<std::function<bool()>> steps;  // each false: the evaluation ends there
};

Alerts::Alerts(db::Storage* storage, scheduler::Scheduler& s, const stats::Connections& connections,
               newest::Times* newest, Sender* sender, Options options)
    : storage_(storage),
      scheduler_(s),
      connections_(connections),
      newest_(newest),
      sender_(sender),
      options_(std::move(options)),
      started_(common::Time::Now()),
      holder_(HolderName()),
      memory_(std::make_unique<Memory>()) {}

Alerts::~Alerts() = default;

void Alerts::Start() {
  (void)timer::RunAndRepeat(options_.interval, [this] { Evaluate(); });
}

void Alerts::Evaluate(std::function<void()> done) {
  {
    std::lock_guard lock(mu_);
    if (running_) {
      if (done) done();
      return;
    }
    running_ = true;
  }
  auto run = std::make_shared<Run>();
  run->now = common::Time::Now();
  run->done = std::move(done);
  Run* r = run.get();

  // The settings, the maintenance windows, the stores and the storage's
  // health; with a lease, nothing more unless it is held.
  r->steps.push_back([this, r] {
    if (options_.lease) {
      bool held = false;
      const int64_t now = r->now.UnixNanos();
      if (storage_->AlertLeaseTake({holder_, now, now + 2 * options_.interval}, &held)) {
        return false;
      }
      if (!held) {
        // Another process evaluates: only the metrics are brought up to date.
        std::vector<db::AlertRow> rows;
        if (!storage_->AlertList(&rows)) {
          std::map<std::string, size_t> firing;
          for (const db::AlertRow& row : rows) {
            if (row.State == "firing" || row.State == "acknowledged") ++firing[row.Rule];
          }
          std::lock_guard lock(mu_);
          firing_ = std::move(firing);
        }
        return false;
      }
    }
    std::vector<db::AlertRuleRow> stored;
    std::vector<db::MaintenanceRow> windows;
    if (storage_->AlertRuleList(&stored) || storage_->MaintenanceList(&windows) ||
        storage_->StoreList(&r->stores)) {
      return false;
    }
    std::map<std::string, std::string> settings;
    for (const db::AlertRuleRow& row : stored) settings[row.Rule] = row.Settings;
    r->rules = Rules::Of(settings);
    for (const db::MaintenanceRow& row : windows) r->windows.push_back(Window::Of(row));
    const api::SilenceWindow window(r->now);
    r->times = std::make_unique<api::StoreTimes>(options_.chain, r->stores, window.from, window.to);
    if (common::Error fault = storage_->Health()) r->seen.storage_fault = fault.Message();
    r->seen.disk_free_percent = DiskFreePercent(options_.database_folder);
    return true;
  });

  // The fleet: every terminal's newest records with its call.
  r->steps.push_back([this, r] {
    // Other processes on a shared database write too: their records reach
    // the kept times through a Refresh, done here before each evaluation
    // rather than waiting for the fleet state's periodic one.
    if (options_.lease && newest_->Refresh()) return false;
    if (newest_->List("", &r->cashes)) return false;
    const std::unordered_map<int64_t, stats::CallState> calls = connections_.Terminals();
    Seen& seen = r->seen;
    seen.now = r->now;
    std::lock_guard lock(mu_);
    std::unordered_map<int64_t, common::Time> known;
    for (const db::CashNewest& cash : r->cashes) {
      auto call = calls.find(cash.Cash.Id);
      api::cashStateResponse state{
          cash, call == calls.end() ? std::nullopt : std::optional(call->second)};
      api::FillTime(&state, *r->times, r->now, api::kDefaultSilent);
      CashSeen c;
      c.id = cash.Cash.Id;
      c.name = cash.Cash.Name;
      c.store = cash.Cash.StoreId;
      c.store_name = cash.Cash.Store;
      c.store_open = state.StoreOpen;
      c.delivering = state.Delivering;
      // The last sign of life: the newest record, or the call (open: its
      // opening; closed: its end) when that is later.
      std::optional<common::Time> last;
      for (const std::optional<common::Time>& t : cash.Newest) {
        if (t && (!last || *last < *t)) last = *t;
      }
      if (state.Call) {
        c.clock_ahead = state.Call->clock_ahead;
        const common::Time call_end = state.Call->closed.value_or(state.Call->opened);
        if (!last || *last < call_end) last = call_end;
      }
      if (last) {
        c.last_seen = last;
        c.open_silence =
            r->times->HasHours(c.store)
                ? hours::Covered(r->times->Open(c.store), last->seconds, r->now.seconds) *
                      common::kSecond
                : std::max<common::Duration>(0, common::Sub(r->now, *last));
      }
      auto it = memory_->known.find(c.id);
      const common::Time since = it == memory_->known.end() ? r->now : it->second;
      known[c.id] = since;
      c.known_since = since < started_ ? started_ : since;
      seen.cashes.push_back(std::move(c));
    }
    memory_->known = std::move(known);
    // The unknown addresses' attempts within the last hour: the count now
    // less the count at the latest sample an hour old or older (none: all
    // since the address first showed).
    const common::Time hour_ago = common::Add(r->now, -kHourSpan);
    std::map<std::string, std::deque<std::pair<common::Time, uint64_t>>> attempts;
    for (const stats::UnknownAddress& u : connections_.Unknown()) {
      auto& samples = attempts[u.address];
      if (auto it = memory_->attempts.find(u.address); it != memory_->attempts.end()) {
        samples = std::move(it->second);
      }
      samples.emplace_back(r->now, u.attempts);
      while (samples.size() > 1 && !(hour_ago < samples[1].first)) samples.pop_front();
      const uint64_t before = !(hour_ago < samples.front().first) ? samples.front().second : 0;
      if (hour_ago < u.last && u.attempts > before) {
        seen.unknown_attempts[u.address] = u.attempts - before;
      }
    }
    memory_->attempts = std::move(attempts);
    return true;
  });

  // The hour of activity now and the same hour of the previous weeks, a
  // task each, when the interventions rule wants them.
  for (int week = 0; week <= kWeeksBefore; ++week) {
    r->steps.push_back([this, r, week] {
      if (!r->rules.Get(kInterventions).enabled) return true;
      const common::Time to = common::Add(r->now, -week * kWeek);
      std::vector<db::CashCount> receipts, interventions;
      if (storage_->AlertActivity({common::Add(to, -kHourSpan), to}, &receipts, &interventions)) {
        return true;  // the rule stays as it was; the others go on
      }
      if (week == 0) {
        r->seen.hour = ActivityOf(receipts, interventions);
      } else {
        r->seen.weeks_before.push_back(ActivityOf(receipts, interventions));
      }
      if (week == kWeeksBefore) r->seen.activity_read = true;
      return true;
    });
  }

  // The stored alerts not resolved, then the decision and its writes: two
  // tasks, so that neither the read nor the write waits in front of a
  // request for the other.
  r->steps.push_back([this, r] {
    std::vector<db::AlertRow> rows;
    if (storage_->AlertList(&rows)) return false;
    for (db::AlertRow& row : rows) {
      if (row.State != "resolved") r->open.push_back(std::move(row));
    }
    return true;
  });
  r->steps.push_back([this, r] {
    Finish(*r);
    return false;
  });
  Step(run, 0);
}

void Alerts::Step(const std::shared_ptr<Run>& run, size_t step) {
  scheduler::Submit(scheduler_, kPriority, [run, step] {
    return run->steps[step]();
  }).Then([this, run, step](std::optional<bool> more) {
    if (more && *more && step + 1 < run->steps.size()) return Step(run, step + 1);
    {
      std::lock_guard lock(mu_);
      running_ = false;
    }
    if (run->done) run->done();
  });
}

void Alerts::Finish(Run& r) {
  const bool silence = common::Sub(r.now, started_) >= options_.grace;
  const std::vector<Condition> conditions = Decide(r.seen, r.rules, silence);
  Evaluation e;
  e.now = r.now;
  e.rules = &r.rules;
  for (const Rule& rule : r.rules.All()) {
    if (IsSilenceRule(rule.name) && !silence) continue;
    if (rule.name == kInterventions && rule.enabled && !r.seen.activity_read) continue;
    e.evaluated.insert(rule.name);
  }
  for (const db::Store& s : r.stores) e.store_names[s.Id] = s.Name;
  std::unordered_map<int64_t, int64_t> store_of;
  for (const db::CashNewest& c : r.cashes) {
    e.cash_names[c.Cash.Id] = c.Cash.Name;
    store_of[c.Cash.Id] = c.Cash.StoreId;
  }
  e.muted = [&r, &store_of](int64_t store, int64_t cash) {
    if (store == 0 && cash != 0) {
      if (auto it = store_of.find(cash); it != store_of.end()) store = it->second;
    }
    return std::any_of(r.windows.begin(), r.windows.end(), [&](const Window& w) {
      return w.Applies(store, cash) && w.Covers(r.now, r.times->ZoneOf(store));
    });
  };
  e.link = options_.link;

  const std::vector<db::AlertRow>& open = r.open;
  Outcome outcome = Track(open, conditions, e);
  // An evaluation that changes nothing writes nothing; the resolved alerts
  // past keeping go once an hour.
  const bool prune = !memory_->pruned || !(r.now < common::Add(*memory_->pruned, common::kHour));
  if (!outcome.changed.empty() || prune) {
    if (storage_->AlertSave(outcome.changed, common::Add(r.now, -kKeepResolved).UnixNanos())) {
      return;  // nothing is sent: the next evaluation finds the same
    }
    if (prune) memory_->pruned = r.now;
  }
  std::map<std::string, size_t> firing;
  {
    std::map<int64_t, const db::AlertRow*> by_id;
    for (const db::AlertRow& row : open) by_id[row.Id] = &row;
    for (const db::AlertRow& row : outcome.changed) by_id[row.Id] = &row;
    for (const auto& [id, row] : by_id) {
      if (row->State == "firing" || row->State == "acknowledged") ++firing[row->Rule];
    }
  }
  {
    std::lock_guard lock(mu_);
    firing_ = std::move(firing);
  }
  if (sender_ != nullptr) {
    for (const Notification& n : outcome.notifications) sender_->Post(n);
  }
}

void LogSender::Post(const Notification& n) {
  Log().Infof("Оповещение [%s] %s", n.group, n.title);
  for (const Line& line : n.lines) Log().Infof("  %s: %s", line.rule, line.text);
}

void Alerts::Watch(metrics::Registry& registry) {
  registry.AddPulled("scostat_alerts_firing",
                     "Alerts firing (acknowledged ones included), by rule.", metrics::Type::kGauge,
                     {"rule"}, [this] {
                       std::map<std::string, size_t> firing;
                       {
                         std::lock_guard lock(mu_);
                         firing = firing_;
                       }
                       std::vector<metrics::Sample> out;
                       const Rules rules = Rules::Of({});
                       for (const Rule& rule : rules.All()) {
                         out.push_back({{rule.name}, static_cast<double>(firing[rule.name])});
                       }
                       return out;
                     });
}

Options OptionsFromEnv(Options base) {
  if (const char* v = std::getenv("ALERT_EVALUATION_INTERVAL"); v != nullptr && *v != '\0') {
    char* end = nullptr;
    const double seconds = std::strtod(v, &end);
    if (*end == '\0' && seconds > 0 && seconds <= 86400) {
      base.interval = static_cast<common::Duration>(seconds * common::kSecond);
    } else {
      Log().Warnf(
          "Неверное значение ALERT_EVALUATION_INTERVAL=%s: нужно число секунд, "
          "используется %d",
          v, static_cast<int64_t>(base.interval / common::kSecond));
    }
  }
  return base;
}

}  // namespace alerts
