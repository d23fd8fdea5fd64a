// The alerts' noise control, pure: from the alerts not yet resolved and
// the conditions of one evaluation to the alerts' new states and the
// notifications to send.
//
// An alert is pending while its condition has lasted less than the rule's
// hold-down, then fires (one notification), repeats every repeat interval
// while it fires unless acknowledged, and resolves (one notification) when
// its condition is gone. A pending alert whose condition goes resolves
// unseen. While a maintenance window covers its store or terminal, an
// alert does not fire and one that fires sends nothing. Only the rules
// evaluated this time resolve what they no longer find (a rule held back
// by the start-up grace keeps its alerts as they are). A condition held
// back (a terminal of a store that is down) makes no alert, and resolves
// the one it had without a notification: the store's alert stands for it. Notifications are
// grouped: one per group (a store with its terminals, the unknown
// addresses, the server) and kind (firing or resolved).
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "alerts/conditions.h"
#include "alerts/notification.h"
#include "alerts/rules.h"
#include "db/alert_records.h"

namespace alerts {

struct Evaluation {
  common::Time now;
  const Rules* rules = nullptr;
  std::set<std::string> evaluated;  // rules whose conditions are complete
  // Whether a maintenance window holds back alerts of the store and
  // terminal (0: none) now.
  std::function<bool(int64_t store, int64_t cash)> muted;
  std::map<int64_t, std::string> store_names, cash_names;
  std::string link;
};

struct Outcome {
  std::vector<db::AlertRow> changed;  // rows to write (Id 0: new)
  std::vector<Notification> notifications;
};

// open: the alerts not resolved (pending, firing, acknowledged).
Outcome Track(const std::vector<db::AlertRow>& open, const std::vector<Condition>& conditions,
              const Evaluation& e);

// The notification group of an alert.
std::string GroupOf(const db::AlertRow& row);

}  // namespace alerts
