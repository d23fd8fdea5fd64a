// The rules' decisions, pure: from what one evaluation saw (the fleet's
// state, the unknown addresses' attempts, the terminals' activity, the
// server's health) to the conditions that hold now, one per rule and
// subject (alerts of a store's terminals all silent give way to one of
// the store).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "alerts/rules.h"
#include "common/time.h"

namespace alerts {

// One terminal as the evaluation saw it.
struct CashSeen {
  int64_t id = 0;
  std::string name;
  int64_t store = 0;
  std::string store_name;
  bool store_open = true;
  // Opening time (nanoseconds) since the terminal's last sign of life: its
  // newest stored record, or its call while one is open; none when it
  // never gave any (nothing stored, no call since the start).
  std::optional<common::Duration> open_silence;
  // When it gave its last sign of life.
  std::optional<common::Time> last_seen;
  bool delivering = false;  // its open call is catching up on a backlog
  std::optional<common::Duration> clock_ahead;
  // Since when the evaluation knows it as never heard of: the later of
  // the server's start and the first evaluation that saw it.
  common::Time known_since;
};

// Receipts and interventions of a terminal over an hour.
struct Activity {
  int64_t receipts = 0;
  int64_t interventions = 0;
};

struct Seen {
  common::Time now;
  std::vector<CashSeen> cashes;
  // Connection attempts of each unknown address within the last hour.
  std::map<std::string, uint64_t> unknown_attempts;
  // The last hour's activity per terminal and, per terminal, the same
  // hour of the previous weeks (as many as were read).
  std::map<int64_t, Activity> hour;
  std::vector<std::map<int64_t, Activity>> weeks_before;
  bool activity_read = false;
  // The storage's fault ("" when healthy) and the free share of the
  // database folder's disk (percent; none when not looked at).
  std::string storage_fault;
  std::optional<double> disk_free_percent;
};

// A condition that holds now.
struct Condition {
  std::string rule;
  std::string key;  // the subject: "cash:5", "store:2", "address:…", "server:disk"
  int64_t store = 0;
  std::string store_name;
  int64_t cash = 0;
  std::string cash_name;
  std::string address;
  std::string text;  // Russian
  // When the condition began, where the rule can tell (a silence: when it
  // passed its threshold); else the evaluation that first sees it is its
  // beginning. The hold-down counts from here.
  std::optional<common::Time> began;
  // A terminal's silence that its store's alert stands for: no alert of
  // its own, and one it had goes without a notification of its own.
  bool held_back = false;
};

// The conditions of the enabled rules; those of silence only when
// silence is true (the start-up grace is over). The silent terminals of a
// store that is down come held back.
std::vector<Condition> Decide(const Seen& seen, const Rules& rules, bool silence);

// "42 мин", "3 ч 05 мин": a duration as the texts give it.
std::string Minutes(common::Duration d);

}  // namespace alerts
