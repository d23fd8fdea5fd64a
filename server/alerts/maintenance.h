// Maintenance windows: while one covers a store or a terminal, the alerts
// of it do not fire, and one that fires already sends nothing. A window is
// one-off (from, to instants) or weekly (weekdays and local from–to times
// in the store's zone; a to at or before from runs past midnight into the
// next day).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "common/error.h"
#include "common/time.h"
#include "common/zone.h"
#include "db/alert_records.h"

namespace alerts {

struct Weekly {
  std::set<int> days;    // 1..7, Monday 1
  int from = 0, to = 0;  // minutes after local midnight
};

struct Window {
  int64_t id = 0;
  int64_t store = 0;      // 0: none
  int64_t cash = 0;       // 0: none
  common::Time from, to;  // a one-off's
  std::optional<Weekly> weekly;
  std::string comment;

  // Whether the window covers the instant in the zone (a weekly one's).
  bool Covers(const common::Time& at, const common::Zone& zone) const;
  // Whether it holds back an alert of the store and terminal (0: none).
  bool Applies(int64_t storeid, int64_t cashid) const {
    return (store != 0 && store == storeid) || (cash != 0 && cash == cashid);
  }

  nlohmann::json Json() const;
  db::MaintenanceRow Row() const;
  static Window Of(const db::MaintenanceRow& row);
};

// Reads an admin's new window ({"store"|"cash", "from"+"to" | "weekly",
// "comment"?}); an API error names the field that is wrong.
common::Error ParseWindow(const nlohmann::json& body, Window* out);

}  // namespace alerts
