// Test support for the statistics operations: a random data set with the awkward cases the
// operations must get right, an oracle that computes every expected result in plain C++ (no SQL),
// and a field-by-field comparison of results.
//
// The oracle follows the documented rules, not the statements: a record
// counts when from < date < to (instants; the data sets use UTC bounds), a
// session when it overlaps the window; negative durations are stored as
// zero; sum and maximum include zeros, average and minimum leave them out;
// sums are exact (128 bits) and the average is their exact quotient cut
// toward zero; a session's length is the view's millisecond arithmetic in
// doubles; per-terminal rows exist only for terminals in the catalogue, by
// ascending id.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/time.h"
#include "db/storage.h"
#include "db/testing/temp_storage.h"
#include "db/types.h"
#include "dbgen/generator.h"

namespace db::stats_test {

// Test helpers for times.
Time Utc(std::string_view rfc3339);  // parses or fails the test
inline Time Plus(const Time& t, Duration d) { return common::Add(t, d); }

// A generated fleet for files of the summary and trend tests: six
// terminals (the last one not in the catalogue) in two stores over the
// three days before 2025-03-01.
dbgen::Options SmallFleet(uint64_t seed);

// Captures what is written to standard error (the loggers' first output)
// while it lives.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  // Stops capturing and returns the text.
  std::string Finish();

 private:
  int saved_ = -1;
  std::string file_;
};

// An intervention as sent, and whether its message is stored as NULL (older
// rows; the Storage itself stores texts only).
struct InterventionRow {
  Intervention record;
  bool null_message = false;
};

struct CatalogueEntry {
  std::string name, store, address;
};

// What the terminals sent. Registered terminals get the ids 1, 2, ... in
// catalogue order.
struct Dataset {
  std::vector<CatalogueEntry> catalogue;
  std::vector<Ad> ads;
  std::vector<Document> documents;
  std::vector<InterventionRow> interventions;
  std::vector<Position> positions;
  std::vector<Session> sessions;
};

// Registers the catalogue and stores every record through the Storage's
// add operations (on copies: the data set keeps what was sent); NULL
// messages are set afterwards through the raw connection.
void StoreDataset(const Dataset& d, Storage* s, testing::RawSql* raw);
void StoreDataset(const Dataset& d, testing::TempStorage* db);

struct Window {
  Time from, to;
  std::string label;
};

// A random data set over three days from 2024-05-01T00:00:00Z: four
// registered terminals in two stores and records of the unregistered
// terminal kUnregistered; dates often exactly on the anchor instants (and
// one nanosecond off), names differing only in letter case, durations zero,
// negative, one nanosecond and large, NULL and empty messages, ads without
// playlist, types outside the known ones, sessions of zero and negative
// length and sessions ending or beginning on an anchor.
struct RandomData {
  Dataset data;
  std::vector<Time> anchors;    // ascending
  std::vector<Window> windows;  // between anchors, all time, inverted, empty
  std::vector<std::string> ad_names, playlists, messages;  // with never-used ones
  std::vector<InterventionType> types;
};
inline constexpr int64_t kUnregistered = 77;
RandomData MakeRandomData(uint64_t seed);

// A terminal removed from a fleet it shares summary buckets with: the
// random data set of a seed plus, from July 2024 on (buckets the random
// records never reach), records placed for the case: records of every
// kind whose durations (a receipt's money sum, a session's length) are a
// number of seconds each. The windows of r take in the hours, days and
// months of the placed records; `later` is stored after the removal, in the
// same buckets, by the terminals that stay.
struct RemovalCase {
  std::string name;
  int64_t removed = 0;
  RandomData r;
  Dataset later;
};
std::vector<RemovalCase> RemovalCases();

// A storage with three registered terminals: 1 "Касса 1" and 3 "Касса 3"
// in "Магазин 1" (store 1), 2 "Касса 2" in "Магазин 2" (store 2); helpers
// add one record each through the Storage (failures fail the test).
class StatsFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  Storage& s() { return *db_.storage(); }

  void AddAd(int64_t cashid, const Time& date, Duration d, const std::string& name = "Реклама",
             const std::string& playlist = "");
  // Every duration of the receipt is d.
  void AddDocument(int64_t cashid, const Time& date, Duration d);
  // Both durations are d; returns the new id.
  int64_t AddIntervention(int64_t cashid, const Time& date, Duration d,
                          const std::string& message = "", InterventionType type = 0);
  // The three durations are d.
  void AddPosition(int64_t cashid, const Time& date, Duration d, bool fractional = false);
  void AddSession(int64_t cashid, const Time& begin, const Time& end);

  testing::TempStorage db_;
  const Time from_ = Utc("2024-05-01T10:00:00Z");
  const Time to_ = Utc("2024-05-01T10:30:00Z");
};

// ---- The oracle ----------------------------------------------------------------

class Oracle {
 public:
  explicit Oracle(const Dataset& d) : d_(d) {}

  // Summary results; `cashid` empty: all terminals.
  db::Stats Stats(std::optional<int64_t> cashid, const Window& w) const;
  db::AdStats AdStats(std::optional<int64_t> cashid, const Window& w) const;
  db::DocumentStats DocumentStats(const Window& w) const;
  BaseDocumentStats CashDocumentStats(int64_t cashid, const Window& w) const;
  db::PositionStats PositionStats(const Window& w) const;
  BasePositionStats CashPositionStats(int64_t cashid, const Window& w) const;
  db::SessionStats SessionStats(const Window& w) const;
  db::CashSessionList CashSessionList(int64_t cashid, const Window& w) const;
  db::InterventionStats InterventionStats(std::optional<int64_t> cashid, const Window& w) const;
  db::MessageStats MessageStats(std::optional<int64_t> cashid, const Window& w) const;

  // Drill-downs; empty when the item never occurred (the not-found error).
  std::optional<AdStatsName> AdStatsByName(const std::string& name, const Window& w) const;
  std::optional<AdStatsPlaylist> AdStatsByPlaylist(const std::string& playlist,
                                                   const Window& w) const;
  InterventionTypeStats InterventionStatsByType(InterventionType type, const Window& w) const;
  std::optional<MessageStatsText> MessageStatsByText(const std::string& text,
                                                     const Window& w) const;

  // True when the id is a registered terminal.
  bool Registered(int64_t cashid) const;
  // The registered terminal with its catalogue columns.
  CashWithStore Cash(int64_t cashid) const;

 private:
  const Dataset& d_;
};

// The length SQLite's session_duration view gives a session (whole
// milliseconds in double arithmetic, cut toward zero, in nanoseconds).
Duration SessionLength(const Time& begin, const Time& end);

// ---- Comparison ----------------------------------------------------------------

// A result flattened to (path, value) pairs, e.g. "cashs[1].document.duration_avg",
// "messages[Помощь].interventions", "names#size". Exact sums are kept as their
// decimal text.
using FlatValue = std::variant<int64_t, uint64_t, double, std::string>;
using Flat = std::map<std::string, FlatValue>;

Flat Flatten(const db::Stats& v);
Flat Flatten(const db::AdStats& v);
Flat Flatten(const AdStatsName& v);
Flat Flatten(const AdStatsPlaylist& v);
Flat Flatten(const BaseDocumentStats& v);
Flat Flatten(const db::DocumentStats& v);
Flat Flatten(const BasePositionStats& v);
Flat Flatten(const db::PositionStats& v);
Flat Flatten(const db::SessionStats& v);
Flat Flatten(const db::CashSessionList& v);
Flat Flatten(const db::InterventionStats& v);
Flat Flatten(const InterventionTypeStats& v);
Flat Flatten(const db::MessageStats& v);
Flat Flatten(const MessageStatsText& v);

// Adds a test failure for every path whose values differ (doubles within
// 1e-12), that is missing or that is extra; `what` names the call.
void ExpectSame(const Flat& want, const Flat& got, std::string_view what);

template <class T>
void ExpectSame(const T& want, const T& got, std::string_view what) {
  ExpectSame(Flatten(want), Flatten(got), what);
}

}  // namespace db::stats_test
