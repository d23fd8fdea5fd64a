/*
 * Keeps the SQL of the alerts in one place: statement texts shared by both backends, the table
 * definitions for each, and the lists that tie column names to struct members. A statement id
 * becomes a position counted from kAlertFirst, which picks the text from an array in the same
 * order as the ids. A renamed column therefore has to change in the texts, in both table
 * definitions and in the field list together.
 */
#include "db/alert_sql.h"

namespace db {
namespace {

using core::Sql;

// Leaves out id, which the database assigns and the insert returns. The order must match the
// VALUES list of kAlertInsert, as the two are paired by position.
constexpr std::string_view kAlertColumns =
    "rule, akey, storeid, cashid, address, state, since, fired_at, resolved_at, sent_at, text, "
    "ack_by, ack_at, ack_comment";

// Indexed by AlertSqlIndex.
const std::string_view* Texts() {
  // Static and declared before kTexts, because the array only holds a view of this string's
  // characters. Both are built once, on the first call.
  static const std::string kAlertInsert =
      "INSERT INTO alert (" + std::string(kAlertColumns) +
      ") VALUES (CAST(:rule AS text), CAST(:akey AS text), CAST(:storeid AS bigint), "
      "CAST(:cashid AS bigint), CAST(:address AS text), CAST(:state AS text), "
      "CAST(:since AS bigint), CAST(:fired_at AS bigint), CAST(:resolved_at AS bigint), "
      "CAST(:sent_at AS bigint), CAST(:text AS text), CAST(:ack_by AS text), "
      "CAST(:ack_at AS bigint), CAST(:ack_comment AS text)) RETURNING id";
  // The order must follow the ids in core::Sql, and nothing checks it: a swapped pair would run
  // the wrong statement, and a missing entry would leave an empty text at the end.
  static const std::string_view kTexts[kAlertSqlCount] = {
      // kAlertList: newest first.
      "SELECT * FROM alert ORDER BY id DESC",
      // kAlertInsert
      kAlertInsert,
      // kAlertUpdate: an evaluation's change; the acknowledgement is the
      // route's (kAlertAck), and an alert acknowledged meanwhile stays so
      // while it fires.
      "UPDATE alert SET state = CASE WHEN alert.state = 'acknowledged' AND CAST(:state AS text) "
      "= 'firing' THEN alert.state ELSE CAST(:state AS text) END, since = CAST(:since AS "
      "bigint), fired_at = CAST(:fired_at AS bigint), resolved_at = CAST(:resolved_at AS "
      "bigint), sent_at = CAST(:sent_at AS bigint), text = CAST(:text AS text), storeid = "
      "CAST(:storeid AS bigint), cashid = CAST(:cashid AS bigint), address = CAST(:address AS "
      "text) WHERE id = CAST(:id AS bigint)",
      // kAlertPrune: alerts that resolved while held down (never shown), and
      // resolved ones past keeping.
      "DELETE FROM alert WHERE state = 'resolved' AND (fired_at = 0 OR resolved_at < CAST(:now "
      "AS bigint))",
      // kAlertRuleList
      "SELECT * FROM alert_rule ORDER BY rule",
      // kAlertRuleSet
      "INSERT INTO alert_rule (rule, settings) VALUES (CAST(:rule AS text), CAST(:settings AS "
      "text)) ON CONFLICT (rule) DO UPDATE SET settings = excluded.settings",
      // kMaintenanceList
      "SELECT * FROM alert_maintenance ORDER BY id",
      // kMaintenanceAdd
      "INSERT INTO alert_maintenance (storeid, cashid, from_at, to_at, weekly, comment) VALUES "
      "(CAST(:storeid AS bigint), CAST(:cashid AS bigint), CAST(:from_at AS bigint), "
      "CAST(:to_at AS bigint), CAST(:weekly AS text), CAST(:comment AS text)) RETURNING id",
      // kMaintenanceRemove
      "DELETE FROM alert_maintenance WHERE id = CAST(:id AS bigint)",
      // kAlertLeaseTake: the holder renews its own lease, anyone takes an
      // expired one; a row comes back only to the one that holds it now.
      "INSERT INTO alert_lease (name, holder, until_at) VALUES ('evaluation', CAST(:holder AS "
      "text), CAST(:until_at AS bigint)) ON CONFLICT (name) DO UPDATE SET holder = "
      "excluded.holder, until_at = excluded.until_at WHERE alert_lease.holder = excluded.holder "
      "OR alert_lease.until_at < CAST(:now AS bigint) RETURNING holder",
      // kAlertAck
      "UPDATE alert SET state = 'acknowledged', ack_by = CAST(:ack_by AS text), ack_at = "
      "CAST(:ack_at AS bigint), ack_comment = CAST(:ack_comment AS text) WHERE id = CAST(:id AS "
      "bigint) AND state IN ('firing', 'acknowledged')",
      // kAlertReceipts: receipts per terminal dated within the window.
      "SELECT cashid, COUNT(*) AS n FROM document WHERE date >= :from_date AND date < :to_date "
      "GROUP BY cashid",
      // kAlertInterventions
      "SELECT cashid, COUNT(*) AS n FROM intervention WHERE date >= :from_date AND date < "
      ":to_date GROUP BY cashid",
  };
  // Three rules the texts keep. An acknowledged alert updated with 'firing' stays acknowledged,
  // but 'resolved' does end it. The prune's :now is a cutoff for resolved_at, so passing the
  // current instant would drop the alerts that have just resolved. A lease held until 100 is
  // refused to another holder at 100 and given at 101; a refusal shows as no returned row, not as
  // an error.
  return kTexts;
}

// IF NOT EXISTS lets these run on every open, but it leaves an existing table as it is, so a
// column added here does not reach older databases. AUTOINCREMENT keeps the ids of pruned alerts
// from being reused, so ordering by id stays ordering by age. The primary keys on rule and name
// are what the ON CONFLICT clauses rely on.
constexpr std::string_view kSqliteTables[] = {
    "CREATE TABLE IF NOT EXISTS alert (id INTEGER PRIMARY KEY AUTOINCREMENT, rule TEXT NOT NULL, "
    "akey TEXT NOT NULL, storeid INTEGER NOT NULL, cashid INTEGER NOT NULL, address TEXT NOT "
    "NULL, state TEXT NOT NULL, since INTEGER NOT NULL, fired_at INTEGER NOT NULL, resolved_at "
    "INTEGER NOT NULL, sent_at INTEGER NOT NULL, text TEXT NOT NULL, ack_by TEXT NOT NULL, "
    "ack_at INTEGER NOT NULL, ack_comment TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS alert_rule (rule TEXT PRIMARY KEY, settings TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS alert_maintenance (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "storeid INTEGER NOT NULL, cashid INTEGER NOT NULL, from_at INTEGER NOT NULL, to_at INTEGER "
    "NOT NULL, weekly TEXT NOT NULL, comment TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS alert_lease (name TEXT PRIMARY KEY, holder TEXT NOT NULL, "
    "until_at INTEGER NOT NULL)",
};

// Column names and order repeat the SQLite tables, since the same texts run on both. Instants need
// bigint here: nanoseconds since 1970 overflow PostgreSQL's 32-bit integer, while SQLite's INTEGER
// already holds 64 bits.
constexpr std::string_view kPostgresTables[] = {
    "CREATE TABLE IF NOT EXISTS alert (id bigserial PRIMARY KEY, rule text NOT NULL, akey text "
    "NOT NULL, storeid bigint NOT NULL, cashid bigint NOT NULL, address text NOT NULL, state "
    "text NOT NULL, since bigint NOT NULL, fired_at bigint NOT NULL, resolved_at bigint NOT "
    "NULL, sent_at bigint NOT NULL, text text NOT NULL, ack_by text NOT NULL, ack_at bigint NOT "
    "NULL, ack_comment text NOT NULL)",
    "CREATE TABLE IF NOT EXISTS alert_rule (rule text PRIMARY KEY, settings text NOT NULL)",
    "CREATE TABLE IF NOT EXISTS alert_maintenance (id bigserial PRIMARY KEY, storeid bigint NOT "
    "NULL, cashid bigint NOT NULL, from_at bigint NOT NULL, to_at bigint NOT NULL, weekly text "
    "NOT NULL, comment text NOT NULL)",
    "CREATE TABLE IF NOT EXISTS alert_lease (name text PRIMARY KEY, holder text NOT NULL, "
    "until_at bigint NOT NULL)",
};

}  // namespace

// Both ends are included. The alerts' ids must stay consecutive in the enum, as an unrelated id
// placed between them would be taken for an alert statement.
bool IsAlertSql(Sql sql) { return sql >= Sql::kAlertFirst && sql <= Sql::kAlertLast; }

// Gives 0 for kAlertFirst and kAlertSqlCount - 1 for kAlertLast. Call it only for ids that
// IsAlertSql accepts: an earlier id would wrap around to a huge index.
size_t AlertSqlIndex(Sql sql) {
  return static_cast<size_t>(sql) - static_cast<size_t>(Sql::kAlertFirst);
}

std::string_view AlertSqlText(Sql sql) { return Texts()[AlertSqlIndex(sql)]; }

// The span points at a constant array, so it stays valid for the life of the process.
std::span<const std::string_view> AlertTablesSqlite() { return kSqliteTables; }
std::span<const std::string_view> AlertTablesPostgres() { return kPostgresTables; }

template <>
std::span<const Field<AlertRow>> FieldsOf<AlertRow>() {
  // The names are the table's columns, and the insert and update spell their parameters the same
  // way; the member Key goes by akey.
  static const Field<AlertRow> kFields[] = {
      {"id", "", &AlertRow::Id},
      {"rule", "", &AlertRow::Rule},
      {"akey", "", &AlertRow::Key},
      {"storeid", "", &AlertRow::Storeid},
      {"cashid", "", &AlertRow::Cashid},
      {"address", "", &AlertRow::Address},
      {"state", "", &AlertRow::State},
      {"since", "", &AlertRow::Since},
      {"fired_at", "", &AlertRow::FiredAt},
      {"resolved_at", "", &AlertRow::ResolvedAt},
      {"sent_at", "", &AlertRow::SentAt},
      {"text", "", &AlertRow::Text},
      {"ack_by", "", &AlertRow::AckBy},
      {"ack_at", "", &AlertRow::AckAt},
      {"ack_comment", "", &AlertRow::AckComment},
  };
  return kFields;
}

template <>
std::span<const Field<AlertRuleRow>> FieldsOf<AlertRuleRow>() {
  static const Field<AlertRuleRow> kFields[] = {
      {"rule", "", &AlertRuleRow::Rule},
      {"settings", "", &AlertRuleRow::Settings},
  };
  return kFields;
}

template <>
std::span<const Field<MaintenanceRow>> FieldsOf<MaintenanceRow>() {
  // From and To are stored as from_at and to_at: FROM and TO are SQL keywords, and such column
  // names would need quoting in every statement.
  static const Field<MaintenanceRow> kFields[] = {
      {"id", "", &MaintenanceRow::Id},           {"storeid", "", &MaintenanceRow::Storeid},
      {"cashid", "", &MaintenanceRow::Cashid},   {"from_at", "", &MaintenanceRow::From},
      {"to_at", "", &MaintenanceRow::To},        {"weekly", "", &MaintenanceRow::Weekly},
      {"comment", "", &MaintenanceRow::Comment},
  };
  return kFields;
}

template <>
std::span<const Field<AlertLease>> FieldsOf<AlertLease>() {
  // now is no column of alert_lease: it matches the :now parameter that the stored until_at is
  // compared with. The statement returns holder alone.
  static const Field<AlertLease> kFields[] = {
      {"holder", "", &AlertLease::Holder},
      {"now", "", &AlertLease::Now},
      {"until_at", "", &AlertLease::Until},
  };
  return kFields;
}

template <>
std::span<const Field<CashCount>> FieldsOf<CashCount>() {
  // n is the alias given to COUNT(*) in both counting statements. A terminal with no records in
  // the window forms no group and gets no row, so a missing cashid means zero.
  static const Field<CashCount> kFields[] = {
      {"cashid", "", &CashCount::Cashid},
      {"n", "", &CashCount::N},
  };
  return kFields;
}

template <>
std::span<const Field<DateWindow>> FieldsOf<DateWindow>() {
  // The statements include from_date and exclude to_date, so a record dated exactly on the border
  // of two adjoining windows is counted once, in the later one.
  static const Field<DateWindow> kFields[] = {
      {"from_date", "", &DateWindow::From},
      {"to_date", "", &DateWindow::To},
  };
  return kFields;
}

}  // namespace db
