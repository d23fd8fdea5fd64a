// Opening hours of a store: per weekday in the store's local time (open
// to close, closed, or round the clock), with dated exceptions (holidays,
// short days), and the instants they make in a time zone.
//
// A day's hours run from `open` to `close`, minutes after its local
// midnight; a close not after the open ends on the next day (22:00–02:00),
// and 00:00–24:00 is the whole day. An exception replaces the weekday's
// hours of its date. Local times the clock skips (a change to summer time)
// begin at the same distance after the change; times it shows twice are
// taken at their first instant.
//
// The text form (JSON), stored and spoken by the API:
//   {"week": [day × 7, Monday first], "exceptions": [{"date": "2027-01-01", "day": day}, ...]}
//   day: null (closed) or {"open": "08:00", "close": "22:00"}
// Exceptions are written in date order, one per date.
//
// Thread safety: plain values and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/error.h"
#include "common/zone.h"

namespace hours {

inline constexpr int kDayMinutes = 24 * 60;

// One day's opening; minutes after the local midnight, open 0..1439, close
// 1..1440.
struct Span {
  int open = 0;
  int close = kDayMinutes;
  friend bool operator==(const Span&, const Span&) = default;
};

// A day's hours: nullopt when closed.
using Day = std::optional<Span>;

// A civil date, days since 1970-01-01.
using Date = int64_t;

struct Exception {
  Date date = 0;
  Day day;
  friend bool operator==(const Exception&, const Exception&) = default;
};

struct OpeningHours {
  std::array<Day, 7> week;              // Monday first
  std::vector<Exception> exceptions;    // ascending dates, one per date
  friend bool operator==(const OpeningHours&, const OpeningHours&) = default;

  // The hours of the date: its exception's, else its weekday's.
  const Day& Of(Date date) const;
};

// A half-open span of instants, Unix seconds.
struct Interval {
  int64_t begin = 0;
  int64_t end = 0;
  friend bool operator==(const Interval&, const Interval&) = default;
};

// At most this many exceptions in one store's hours.
inline constexpr size_t kMaxExceptions = 1000;

// Reads the text form; an error worded for the person who sent it when it
// is not one (a day's times, a date, a repeated date, too many exceptions).
common::Error Parse(const nlohmann::json& j, OpeningHours* out);
common::Error Parse(const std::string& text, OpeningHours* out);
// The text form.
std::string Format(const OpeningHours& h);

// "2027-01-01" <-> Date; nullopt for anything else.
std::optional<Date> ParseDate(const std::string& text);
std::string FormatDate(Date d);

// The opening intervals that meet [from, to), clipped to it, ascending and
// merged where one ends as the next begins (days round the clock are one
// interval).
std::vector<Interval> OpenIntervals(const OpeningHours& h, const common::Zone& zone, int64_t from,
                                    int64_t to);

// The seconds of [from, to) the intervals cover; they must be ascending
// and disjoint (as OpenIntervals gives them).
int64_t Covered(const std::vector<Interval>& open, int64_t from, int64_t to);

}  // namespace hours
