/*
 * Reads a week of opening hours with dated exceptions from JSON, writes it back, and works out the
 * instants at which a store is open. Parse leaves the exceptions sorted and free of duplicates,
 * which the binary search in OpeningHours::Of needs. OpenIntervals asks Of about each local date,
 * turns the clock readings into instants with InstantOf and joins what touches. Its ordered,
 * disjoint result has the form that Covered needs to measure a window.
 */
#include "hours/hours.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace hours {
namespace {

constexpr int64_t kDaySeconds = 86400;

// Plain division rounds towards zero and would put times just before 1970 on day 0; here
// FloorDiv(-1, 86400) is -1. The expected divisors are positive constants.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Days since 1970-01-01 of a proleptic Gregorian date, and back
// (H. Hinnant's civil-date algorithms).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last, where it shifts no other month.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 moves day 0 from 0000-03-01 to 1970-01-01.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters only for day 146096, the
  // final one of the era, which would otherwise fall into year 400 instead of 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

// Monday 0 … Sunday 6; 1970-01-01 was a Thursday.
int Weekday(Date d) { return static_cast<int>(((d + 3) % 7 + 7) % 7); }

// The instant a local clock reading (seconds) names: its first instant
// when the clock shows it twice, the same distance after the change when
// the clock skips it. Offsets change at most once within a day around it.
int64_t InstantOf(const common::Zone& zone, int64_t local) {
  // The reading is used here as if it were UTC; a day either way outweighs any zone offset, so the
  // two probes see the offsets before and after a nearby change.
  const int32_t before = zone.OffsetAt(local - kDaySeconds);
  const int32_t after = zone.OffsetAt(local + kDaySeconds);
  // An offset fits only if it is in force at the instant it produces. Trying the earlier one first
  // picks the first of two equal readings.
  for (int32_t off : {before, after}) {
    if (zone.OffsetAt(local - off) == off) return local - off;
  }
  // Neither offset fits a skipped reading. With +1 h turning to +2 h at 02:00, 02:30 becomes 01:30
  // UTC, which the clock shows as 03:30.
  return local - before;
}

common::Error Invalid(const std::string& what) {
  return common::Error::New("Часы работы: " + what);
}

// "HH:MM", 00:00 to 23:59, or 24:00 where `midnight_after` allows it.
std::optional<int> ParseClock(const std::string& text, bool midnight_after) {
  if (text.size() != 5 || text[2] != ':') return std::nullopt;
  for (size_t i : {0, 1, 3, 4}) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  const int h = (text[0] - '0') * 10 + (text[1] - '0');
  const int m = (text[3] - '0') * 10 + (text[4] - '0');
  // 24:00 passes as 1440 minutes, and only for a closing time.
  if (m > 59 || h > 24 || (h == 24 && (m != 0 || !midnight_after))) return std::nullopt;
  return h * 60 + m;
}

std::string FormatClock(int minutes) { return fmt::format("{:02}:{:02}", minutes / 60, minutes % 60); }

common::Error ParseDay(const nlohmann::json& j, Day* out) {
  if (j.is_null()) {
    *out = std::nullopt;
    return {};
  }
  if (!j.is_object() || !j.contains("open") || !j.contains("close") || !j["open"].is_string() ||
      !j["close"].is_string()) {
    return Invalid("день задаётся как null (закрыто) или {\"open\": \"ЧЧ:ММ\", \"close\": \"ЧЧ:ММ\"}");
  }
  const std::string open_text = j["open"].get<std::string>();
  const std::string close_text = j["close"].get<std::string>();
  const std::optional<int> open = ParseClock(open_text, false);
  if (!open) return Invalid(fmt::format("неверное время открытия «{}», нужно ЧЧ:ММ", open_text));
  const std::optional<int> close = ParseClock(close_text, true);
  // Closing at 00:00 is refused, since the end of the day is written 24:00. A close earlier than
  // the open is accepted and means the next day.
  if (!close || *close == 0) {
    return Invalid(fmt::format("неверное время закрытия «{}», нужно ЧЧ:ММ от 00:01 до 24:00",
                               close_text));
  }
  if (*open == *close) {
    return Invalid(fmt::format("время открытия и закрытия совпадают ({}); круглосуточно — "
                               "00:00–24:00",
                               open_text));
  }
  *out = Span{*open, *close};
  return {};
}

// Written in the documented order of members (ordered_json keeps it).
nlohmann::ordered_json DayJson(const Day& d) {
  if (!d) return nullptr;
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["open"] = FormatClock(d->open);
  j["close"] = FormatClock(d->close);
  return j;
}

}  // namespace

// An exception replaces the weekday's hours entirely, even when it says closed. The reference
// points into this object and lives no longer than it.
const Day& OpeningHours::Of(Date date) const {
  auto it = std::lower_bound(exceptions.begin(), exceptions.end(), date,
                             [](const Exception& e, Date d) { return e.date < d; });
  if (it != exceptions.end() && it->date == date) return it->day;
  return week[static_cast<size_t>(Weekday(date))];
}

std::optional<Date> ParseDate(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) return std::nullopt;
  }
  const int64_t y = std::stoll(text.substr(0, 4));
  const int m = std::stoi(text.substr(5, 2));
  const int d = std::stoi(text.substr(8, 2));
  if (y < 1 || m < 1 || m > 12 || d < 1) return std::nullopt;
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The leap flag adds one day to February: 2024-02-29 passes, 1900-02-29 does not.
  if (d > kDays[static_cast<size_t>(m - 1)] + (m == 2 && leap)) return std::nullopt;
  return DaysFromCivil(y, m, d);
}

std::string FormatDate(Date date) {
  int64_t y = 0;
  int m = 0, d = 0;
  CivilFromDays(date, &y, &m, &d);
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

common::Error Parse(const nlohmann::json& j, OpeningHours* out) {
  if (!j.is_object() || !j.contains("week") || !j["week"].is_array() || j["week"].size() != 7) {
    return Invalid("нужен объект {\"week\": [7 дней с понедельника], \"exceptions\": [...]}");
  }
  // Filled apart from *out, which stays untouched when any check fails.
  OpeningHours h;
  for (size_t i = 0; i < 7; ++i) {
    if (common::Error err = ParseDay(j["week"][i], &h.week[i])) return err;
  }
  if (j.contains("exceptions") && !j["exceptions"].is_null()) {
    const nlohmann::json& list = j["exceptions"];
    if (!list.is_array()) return Invalid("exceptions должен быть списком");
    if (list.size() > kMaxExceptions) {
      return Invalid(fmt::format("не больше {} исключений", kMaxExceptions));
    }
    for (const nlohmann::json& e : list) {
      if (!e.is_object() || !e.contains("date") || !e["date"].is_string()) {
        return Invalid("исключение задаётся как {\"date\": \"ГГГГ-ММ-ДД\", \"day\": день}");
      }
      const std::string text = e["date"].get<std::string>();
      const std::optional<Date> date = ParseDate(text);
      if (!date) return Invalid(fmt::format("неверная дата «{}», нужно ГГГГ-ММ-ДД", text));
      Exception x{*date, std::nullopt};
      // A missing "day" reads as null, so an exception with a date alone means closed.
      if (common::Error err = ParseDay(e.contains("day") ? e["day"] : nlohmann::json(), &x.day)) {
        return err;
      }
      h.exceptions.push_back(x);
    }
    std::sort(h.exceptions.begin(), h.exceptions.end(),
              [](const Exception& a, const Exception& b) { return a.date < b.date; });
    // After sorting, equal dates are neighbours, so comparing each with the one before finds every
    // repeat.
    for (size_t i = 1; i < h.exceptions.size(); ++i) {
      if (h.exceptions[i].date == h.exceptions[i - 1].date) {
        return Invalid(fmt::format("дата {} указана дважды", FormatDate(h.exceptions[i].date)));
      }
    }
  }
  *out = std::move(h);
  return {};
}

common::Error Parse(const std::string& text, OpeningHours* out) {
  // With exceptions switched off, bad text comes back as a discarded value instead of a throw.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return Invalid("не JSON");
  return Parse(j, out);
}

std::string Format(const OpeningHours& h) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["week"] = nlohmann::ordered_json::array();
  for (const Day& d : h.week) j["week"].push_back(DayJson(d));
  j["exceptions"] = nlohmann::ordered_json::array();
  for (const Exception& e : h.exceptions) {
    nlohmann::ordered_json x = nlohmann::ordered_json::object();
    x["date"] = FormatDate(e.date);
    x["day"] = DayJson(e.day);
    j["exceptions"].push_back(std::move(x));
  }
  return j.dump();
}

std::vector<Interval> OpenIntervals(const OpeningHours& h, const common::Zone& zone, int64_t from,
                                    int64_t to) {
  std::vector<Interval> out;
  if (from >= to) return out;
  // A day's hours reach at most into the next day; local dates lie within
  // a day of the UTC ones.
  const Date first = FloorDiv(from, kDaySeconds) - 2;
  const Date last = FloorDiv(to, kDaySeconds) + 1;
  for (Date date = first; date <= last; ++date) {
    const Day& day = h.Of(date);
    if (!day) continue;
    const int64_t midnight = date * kDaySeconds;
    // For 22:00 to 02:00 the close is 120 minutes, not above 1320, so a day is added. It is added
    // to the local reading, before InstantOf, so the store still closes at 02:00 by the clock on a
    // night when the offset changes.
    const int64_t close_day = day->close <= day->open ? kDaySeconds : 0;
    Interval span{InstantOf(zone, midnight + int64_t{day->open} * 60),
                  InstantOf(zone, midnight + close_day + int64_t{day->close} * 60)};
    span.begin = std::max(span.begin, from);
    span.end = std::min(span.end, to);
    if (span.begin >= span.end) continue;
    // Dates ascend, so only the last interval can meet the new one. Days of 00:00 to 24:00 share
    // their midnight instant and merge into one interval; max keeps the longer end when an
    // overnight span covers the next day's hours.
    if (!out.empty() && span.begin <= out.back().end) {
      out.back().end = std::max(out.back().end, span.end);
    } else {
      out.push_back(span);
    }
  }
  return out;
}

int64_t Covered(const std::vector<Interval>& open, int64_t from, int64_t to) {
  // Finds the first interval ending after from; one ending exactly at from adds nothing. For [100,
  // 200) and [300, 400) with a window of 150 to 350, the sum is 50 + 50 = 100.
  auto it = std::upper_bound(open.begin(), open.end(), from,
                             [](int64_t t, const Interval& i) { return t < i.end; });
  int64_t sum = 0;
  for (; it != open.end() && it->begin < to; ++it) {
    sum += std::min(it->end, to) - std::max(it->begin, from);
  }
  return sum;
}

}  // namespace hours
