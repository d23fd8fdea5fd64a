// What the collection accepts of a record a terminal sends. A record with
// any field outside these bounds is refused whole: stored, it would distort
// every statistic over its period (a duration of 292 years as the fleet's
// average), cost the summaries work without bound (a session of two
// thousand years split into hours), or, dated ahead, become the "after" of
// its kind and hide the terminal's real records.
//
//   dates        from kEarliestDate (a missing date, 1970 and year 1 are
//                refused) to the server's clock plus kClockTolerance; a
//                record dated further ahead is not lost: it stays newer than
//                anything stored, so a later request cycle asks for it again
//                and takes it once its date has come
//   durations    0 to kLongestDuration
//   sessions     end not before begin, at most kLongestSession long
//   texts        at most kLongestText bytes (names, paths, playlist names,
//                barcodes, messages)
//   payments     at most kMostPayments per receipt
//   enumerations the values the wire contract names (intervention type,
//                check status, payment type)
//   integers     sums, counts, ages, indexes and codes: the whole range of
//                their wire types
//
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/time.h"
#include "db/storage.h"

namespace stats {

// 2000-01-01T00:00:00Z.
constexpr int64_t kEarliestDateSeconds = 946684800;
// A terminal's clock may run this far ahead of the server's before its
// records wait. Synchronised clocks stay within seconds; minutes cover a
// clock that drifts between synchronisations.
constexpr common::Duration kClockTolerance = 10 * common::kMinute;
constexpr common::Duration kLongestDuration = 24 * common::kHour;
constexpr common::Duration kLongestSession = 7 * 24 * common::kHour;
constexpr size_t kLongestText = 4096;
constexpr size_t kMostPayments = 100;

// Why a field is refused; the text is the metric's label.
namespace reason {
inline constexpr std::string_view kTooEarly = "too_early";
inline constexpr std::string_view kAhead = "ahead";
inline constexpr std::string_view kNegative = "negative";
inline constexpr std::string_view kTooLong = "too_long";
inline constexpr std::string_view kTooMany = "too_many";
inline constexpr std::string_view kUnknownValue = "unknown_value";
inline constexpr std::string_view kEndBeforeBegin = "end_before_begin";
}  // namespace reason

// The first field of a record found outside the bounds.
struct Refusal {
  std::string_view field;   // the wire field: "date", "payments.type", ...
  std::string_view reason;  // one of reason::
  std::string detail;       // for the log, in Russian: what was sent
  // reason::kAhead: how far the date lies beyond the server's clock.
  common::Duration ahead = 0;
};

// nullopt when every field of record lies within the bounds at the
// server's time now.
std::optional<Refusal> CheckRecord(const db::Record& record, const common::Time& now);

}  // namespace stats
