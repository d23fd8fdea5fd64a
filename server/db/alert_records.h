// The stored records of the alerts (alerts/alerts.h): each alert's state,
// the rules' settings, the maintenance windows and the evaluation's lease.
// Instants are Unix nanoseconds, 0 for none: the tables are the server's
// own bookkeeping, never read by people, and one integer type reads and
// binds alike on both backends.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/time.h"
#include "db/records.h"

namespace db {

// One alert, table alert. key names what the alert is about ("cash:5",
// "store:2", "address:10.0.0.7", "server:disk"); at most one row per rule
// and key is not resolved.
struct AlertRow {
  int64_t Id = 0;          // id
  std::string Rule;        // rule
  std::string Key;         // akey
  int64_t Storeid = 0;     // storeid, 0: none
  int64_t Cashid = 0;      // cashid, 0: none
  std::string Address;     // address, "": none
  std::string State;       // state: pending, firing, acknowledged, resolved
  int64_t Since = 0;       // since: the condition began
  int64_t FiredAt = 0;     // fired_at: hold-down over, 0 while pending
  int64_t ResolvedAt = 0;  // resolved_at
  int64_t SentAt = 0;      // sent_at: the last notification of it
  std::string Text;        // text
  std::string AckBy;       // ack_by
  int64_t AckAt = 0;       // ack_at, 0: not acknowledged
  std::string AckComment;  // ack_comment

  friend bool operator==(const AlertRow&, const AlertRow&) = default;
};

// A rule's settings as the admin left them, table alert_rule: settings is
// the rule's JSON object (alerts/rules.h reads it).
struct AlertRuleRow {
  std::string Rule;      // rule
  std::string Settings;  // settings
};

// A maintenance window, table alert_maintenance: of a store or of a
// terminal (the other 0); one-off over [from, to), or weekly (weekly the
// JSON of its days and local times, "" for a one-off).
struct MaintenanceRow {
  int64_t Id = 0;       // id
  int64_t Storeid = 0;  // storeid
  int64_t Cashid = 0;   // cashid
  int64_t From = 0;     // from_at
  int64_t To = 0;       // to_at
  std::string Weekly;   // weekly
  std::string Comment;  // comment
};

// The evaluation's lease, table alert_lease: the holder keeps it by
// renewing it before until; another takes it only once until has passed.
struct AlertLease {
  std::string Holder;  // holder
  int64_t Now = 0;     // now
  int64_t Until = 0;   // until_at
};

// A count per terminal over a window of record dates.
struct CashCount {
  int64_t Cashid = 0;  // cashid
  int64_t N = 0;       // n
};
struct DateWindow {
  Time From;  // from_date
  Time To;    // to_date
};

template <>
std::span<const Field<AlertRow>> FieldsOf<AlertRow>();
template <>
std::span<const Field<AlertRuleRow>> FieldsOf<AlertRuleRow>();
template <>
std::span<const Field<MaintenanceRow>> FieldsOf<MaintenanceRow>();
template <>
std::span<const Field<AlertLease>> FieldsOf<AlertLease>();
template <>
std::span<const Field<CashCount>> FieldsOf<CashCount>();
template <>
std::span<const Field<DateWindow>> FieldsOf<DateWindow>();

}  // namespace db
