#include "db/trend/trend.h"

#include <fmt/format.h>

#include <array>
#include <limits>

namespace db {
namespace {

// Indexed by the value of TrendBucket, both ways, so the order must follow the enum.
constexpr std::array<std::string_view, 3> kBucketNames = {"hour", "day", "week"};
// The position is the index into intervention_types and the name is the JSON key, so reordering
// would relabel counts.
constexpr std::array<std::string_view, 7> kTypeNames = {"dialog", "weightcontrol", "verify", "help",
                                                        "idle",   "storno",        "cancel"};
constexpr int64_t kDaySeconds = 86400;

// Rounds down where plain division rounds toward zero: FloorDiv(-1, 3600) is -1, not 0. Readings
// before 1970 need this.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// The calendar unit (hour, day or Monday-first week) holding a clock
// reading (seconds), numbered from 1970-01-01, and where a unit begins.
// Day 0 (1970-01-01) was a Thursday: weeks begin 3 days before a multiple
// of 7 days after it.
int64_t Unit(TrendBucket b, int64_t local) {
  switch (b) {
    case TrendBucket::kHour:
      return FloorDiv(local, 3600);
    case TrendBucket::kDay:
      return FloorDiv(local, kDaySeconds);
    case TrendBucket::kWeek:
      return FloorDiv(FloorDiv(local, kDaySeconds) + 3, 7);
  }
  return 0;
}

int64_t UnitStart(TrendBucket b, int64_t unit) {
  switch (b) {
    case TrendBucket::kHour:
      return unit * 3600;
    case TrendBucket::kDay:
      return unit * kDaySeconds;
    case TrendBucket::kWeek:
      return (unit * 7 - 3) * kDaySeconds;
  }
  return 0;
}

// The inner edges (Unix seconds) of the zone's buckets strictly after from
// and before to; ErrTrendTooManyBuckets when they would be too many. Within
// an offset the clock runs evenly, so the walk goes from edge to edge and
// from transition to transition: a transition is an edge when it moves the
// clock into a later unit (days, weeks) or changes the hour's reading
// (hours: an hour repeated after the clock is set back is a bucket of its
// own).
common::Error InnerEdges(TrendBucket b, const common::Zone& zone, const common::Time& from,
                         const common::Time& to, std::vector<int64_t>* out) {
  auto inside = [&](int64_t edge) {
    return edge < to.seconds || (edge == to.seconds && to.nanos > 0);
  };
  int64_t u = from.seconds;
  int32_t off = zone.OffsetAt(u);
  int64_t unit = Unit(b, u + off);
  while (true) {
    const std::optional<int64_t> transition = zone.NextTransition(u);
    const int64_t boundary = UnitStart(b, unit + 1) - off;
    int64_t edge = boundary;
    if (transition && *transition <= boundary) {
      u = *transition;
      if (!inside(u)) break;
      const int32_t before = off;
      off = zone.OffsetAt(u);
      const int64_t now = Unit(b, u + off);
      const bool moved = b == TrendBucket::kHour ? now != unit || off != before : now > unit;
      if (!moved) continue;
      edge = u;
    }
    if (!inside(edge)) break;
    if (out->size() + 2 > kTrendMaxBuckets) return ErrTrendTooManyBuckets;
    out->push_back(edge);
    u = edge;
    unit = Unit(b, u + off);
  }
  return {};
}

__extension__ using TrendUint = unsigned __int128;

// The exact decimal text of v.
std::string Int(TrendInt v) {
  if (v >= std::numeric_limits<int64_t>::min() && v <= std::numeric_limits<int64_t>::max()) {
    return std::to_string(static_cast<int64_t>(v));
  }
  const bool negative = v < 0;
  // Negated as unsigned because the lowest 128-bit value has no positive counterpart in the signed
  // type.
  TrendUint u = negative ? -static_cast<TrendUint>(v) : static_cast<TrendUint>(v);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  } while (u != 0);
  return negative ? "-" + digits : digits;
}

}  // namespace

std::string_view TrendBucketName(TrendBucket b) { return kBucketNames[static_cast<size_t>(b)]; }

std::optional<TrendBucket> TrendBucketParse(std::string_view name) {
  for (size_t i = 0; i < kBucketNames.size(); ++i) {
    if (kBucketNames[i] == name) return static_cast<TrendBucket>(i);
  }
  return std::nullopt;
}

std::string TrendPeriod::StartKey(size_t i) const {
  std::string key = common::FormatDb(Stored(i)).substr(0, 19);  // "2024-05-06 18:30:00"
  for (std::string_view zero : {":00", ":00", " 00"}) {
    if (key.size() < 13 || key.compare(key.size() - 3, 3, zero) != 0) break;
    key.resize(key.size() - 3);
  }
  return key;
}

common::Error PlanTrend(const common::Time& from, const common::Time& to,
                        std::optional<TrendBucket> bucket, const common::Zone& zone,
                        TrendPeriod* out) {
  TrendPeriod p;
  const common::Duration length = common::Sub(to, from);
  p.bucket = bucket                              ? *bucket
             : length <= 2 * 24 * common::kHour  ? TrendBucket::kHour
             : length <= 92 * 24 * common::kHour ? TrendBucket::kDay
                                                 : TrendBucket::kWeek;
  auto shown = [&](const common::Time& t) {
    return common::Time{t.seconds, t.nanos, zone.OffsetAt(t.seconds)};
  };
  p.edges = {shown(from)};
  if (from < to) {
    std::vector<int64_t> inner;
    if (common::Error err = InnerEdges(p.bucket, zone, from, to, &inner)) return err;
    for (int64_t edge : inner) p.edges.push_back(shown(common::Time{edge, 0, 0}));
    p.edges.push_back(shown(to));
  }
  *out = std::move(p);
  return {};
}

common::Error WriteJson(const Trend& v, std::string* out) {
  std::string text = fmt::format("{{\"bucket\":\"{}\",\"buckets\":[", TrendBucketName(v.bucket));
  for (size_t i = 0; i < v.buckets.size(); ++i) {
    const TrendFigures& f = v.buckets[i];
    if (i > 0) text += ',';
    const int64_t avg = f.document_time_nonzero > 0
                            ? static_cast<int64_t>(static_cast<double>(f.document_time) /
                                                   static_cast<double>(f.document_time_nonzero))
                            : 0;
    text += fmt::format(
        "{{\"from\":\"{}\",\"to\":\"{}\",\"document\":{{\"count\":{},\"sum\":{},\"duration_sum\":{}"
        ","
        "\"duration_avg\":{}}},\"position\":{{\"count\":{}}},\"intervention\":{{\"count\":{}",
        common::FormatRfc3339(v.edges[i]), common::FormatRfc3339(v.edges[i + 1]), f.documents,
        Int(f.document_sum), Int(f.document_time), avg, f.positions, f.interventions);
    for (size_t t = 0; t < kTypeNames.size(); ++t) {
      text += fmt::format(",\"{}\":{}", kTypeNames[t], f.intervention_types[t]);
    }
    text += fmt::format(
        "}},\"ad\":{{\"count\":{},\"duration_sum\":{}}},\"session\":{{\"count\":{},"
        "\"duration_sum\":{},\"utilisation\":{},\"utilisation_open\":{}}}}}",
        f.ads, Int(f.ad_time), f.sessions, Int(f.session_time), f.utilisation,
        f.utilisation_open ? fmt::format("{}", *f.utilisation_open) : "null");
  }
  text += "]}";
  *out += text;
  return {};
}

}  // namespace db
