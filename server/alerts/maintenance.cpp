/*
 * Moves a maintenance window between its three forms, the JSON of a request or reply, the database
 * row and the Window struct, and decides whether one covers an instant. ParseWindow checks a
 * request strictly, then Window::Row and Window::Of carry the result to storage and back. The
 * weekly part is kept in the row as JSON text, so ParseWeekly reads both requests and rows. Covers
 * compares instants for a one-off window and local wall-clock minutes for a weekly one.
 */
#include "alerts/maintenance.h"

#include <cstdio>

#include "api/types.h"

namespace alerts {
namespace {

constexpr int64_t kDay = 86400;

// C++ division truncates toward zero; this rounds down, so that instants before 1970 land on the
// right day: FloorDiv(-1, 86400) is -1, not 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

common::Error Bad(const std::string& field, const std::string& why) {
  return api::errorResponse::New(400, "error.alert.maintenance",
                                 "Неверное значение поля «" + field + "»: " + why);
}

// "HH:MM" as minutes after midnight.
std::optional<int> ParseClock(const nlohmann::json& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string s = v.get<std::string>();
  if (s.size() != 5 || s[2] != ':') return std::nullopt;
  for (size_t i : {0, 1, 3, 4}) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  const int h = (s[0] - '0') * 10 + (s[1] - '0');
  const int m = (s[3] - '0') * 10 + (s[4] - '0');
  // 24:00 is let through as 1440 minutes, which no minute of a day reaches, so a window up to it
  // includes 23:59. 24:01 is refused.
  if (h > 24 || m > 59 || (h == 24 && m != 0)) return std::nullopt;
  return h * 60 + m;
}

std::string FormatClock(int minutes) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", minutes / 60, minutes % 60);
  return buf;
}

nlohmann::json WeeklyJson(const Weekly& w) {
  return {{"days", w.days}, {"from", FormatClock(w.from)}, {"to", FormatClock(w.to)}};
}

common::Error ParseWeekly(const nlohmann::json& j, Weekly* out) {
  if (!j.is_object()) return Bad("weekly", "нужен объект {days, from, to}");
  // Filled aside and moved out only at the end, so a refused object leaves *out as it was.
  Weekly w;
  if (!j.contains("days") || !j["days"].is_array() || j["days"].empty()) {
    return Bad("weekly.days", "нужен список дней недели 1–7 (понедельник 1)");
  }
  for (const nlohmann::json& d : j["days"]) {
    // The range is checked on 64 bits before the narrowing to int below; a day listed twice
    // collapses in the set.
    if (!d.is_number_integer() || d.get<int64_t>() < 1 || d.get<int64_t>() > 7) {
      return Bad("weekly.days", "нужен список дней недели 1–7 (понедельник 1)");
    }
    w.days.insert(d.get<int>());
  }
  const std::optional<int> from = j.contains("from") ? ParseClock(j["from"]) : std::nullopt;
  if (!from) return Bad("weekly.from", "нужно время ЧЧ:ММ");
  const std::optional<int> to = j.contains("to") ? ParseClock(j["to"]) : std::nullopt;
  if (!to) return Bad("weekly.to", "нужно время ЧЧ:ММ");
  // Covers would take equal times for its past-midnight case and run from that time to the same
  // time next day.
  if (*from == *to) return Bad("weekly.to", "окно не может быть пустым");
  w.from = *from;
  w.to = *to;
  *out = std::move(w);
  return {};
}

std::optional<common::Time> ParseInstant(const nlohmann::json& j, const char* key) {
  if (!j.contains(key) || !j[key].is_string()) return std::nullopt;
  return common::ParseRfc3339(j[key].get<std::string>());
}

}  // namespace

bool Window::Covers(const common::Time& at, const common::Zone& zone) const {
  if (!weekly) return !(at < from) && at < to;
  // The offset is the one in force at this very instant, so a daylight-saving switch shifts the
  // window with the wall clock.
  const int64_t local = at.seconds + zone.OffsetAt(at.seconds);
  // Local calendar days since 1970-01-01; day 0 gives weekday 3 + 1 = 4 below.
  const int64_t days = FloorDiv(local, kDay);
  const int minute = static_cast<int>((local - days * kDay) / 60);
  // 1970-01-01 was a Thursday.
  const int weekday = static_cast<int>(days + 3 - FloorDiv(days + 3, 7) * 7) + 1;  // Monday 1
  const int yesterday = weekday == 1 ? 7 : weekday - 1;
  const Weekly& w = *weekly;
  if (w.from < w.to) return w.days.count(weekday) && minute >= w.from && minute < w.to;
  // Past midnight: the evening of a listed day, and the next morning.
  return (w.days.count(weekday) && minute >= w.from) || (w.days.count(yesterday) && minute < w.to);
}

nlohmann::json Window::Json() const {
  nlohmann::json j = {
      {"id", id},
      {"store", store != 0 ? nlohmann::json(store) : nlohmann::json()},
      {"cash", cash != 0 ? nlohmann::json(cash) : nlohmann::json()},
      {"from", weekly ? nlohmann::json() : nlohmann::json(common::FormatRfc3339(from))},
      {"to", weekly ? nlohmann::json() : nlohmann::json(common::FormatRfc3339(to))},
      {"weekly", weekly ? WeeklyJson(*weekly) : nlohmann::json()},
      {"comment", comment}};
  return j;
}

// A weekly window writes 0 for both instants and a one-off writes an empty weekly text; Of tells
// the two kinds apart by that text alone.
db::MaintenanceRow Window::Row() const {
  return {id,
          store,
          cash,
          weekly ? 0 : from.UnixNanos(),
          weekly ? 0 : to.UnixNanos(),
          weekly ? WeeklyJson(*weekly).dump() : std::string(),
          comment};
}

Window Window::Of(const db::MaintenanceRow& row) {
  Window w;
  w.id = row.Id;
  w.store = row.Storeid;
  w.cash = row.Cashid;
  w.from = common::Time::FromUnixNanos(row.From);
  w.to = common::Time::FromUnixNanos(row.To);
  w.comment = row.Comment;
  if (!row.Weekly.empty()) {
    // The parse is told not to throw: broken text yields a discarded value, which ParseWeekly
    // refuses as not being an object.
    Weekly weekly;
    // A row that no longer reads covers nothing: an empty set of days.
    if (!ParseWeekly(nlohmann::json::parse(row.Weekly, nullptr, false), &weekly)) {
      w.weekly = std::move(weekly);
    } else {
      // Must be set even so: without a weekly part the row would be read as a one-off.
      w.weekly = Weekly{};
    }
  }
  return w;
}

common::Error ParseWindow(const nlohmann::json& body, Window* out) {
  if (!body.is_object()) return Bad("store", "нужен магазин или касса");
  Window w;
  const bool has_store = body.contains("store") && !body["store"].is_null();
  const bool has_cash = body.contains("cash") && !body["cash"].is_null();
  // Equal flags mean both or neither; a null counts as absent.
  if (has_store == has_cash) return Bad("store", "нужно указать ровно одно из store и cash");
  const char* key = has_store ? "store" : "cash";
  if (!body[key].is_number_integer() || body[key].get<int64_t>() <= 0) {
    return Bad(key, "нужен числовой ID");
  }
  (has_store ? w.store : w.cash) = body[key].get<int64_t>();
  const bool has_weekly = body.contains("weekly") && !body["weekly"].is_null();
  // Here a null does count as present, unlike for weekly, so the nulls that Json writes for a
  // weekly window are refused if sent back.
  const bool has_period = body.contains("from") || body.contains("to");
  if (has_weekly == has_period) return Bad("from", "нужно либо from и to, либо weekly");
  if (has_weekly) {
    Weekly weekly;
    if (common::Error err = ParseWeekly(body["weekly"], &weekly)) return err;
    w.weekly = std::move(weekly);
  } else {
    const std::optional<common::Time> from = ParseInstant(body, "from");
    if (!from) return Bad("from", "нужен момент времени RFC 3339");
    const std::optional<common::Time> to = ParseInstant(body, "to");
    if (!to) return Bad("to", "нужен момент времени RFC 3339");
    if (!(*from < *to)) return Bad("to", "конец окна должен быть позже начала");
    w.from = from->Utc();
    w.to = to->Utc();
  }
  if (body.contains("comment")) {
    if (!body["comment"].is_string()) return Bad("comment", "нужна строка");
    w.comment = body["comment"].get<std::string>();
  }
  *out = std::move(w);
  return {};
}

}  // namespace alerts
