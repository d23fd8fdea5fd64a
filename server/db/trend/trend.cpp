/*
 * Splits a period into time buckets and writes the figures computed for them as JSON. PlanTrend
 * chooses the bucket size, counts the buckets and lays the edges; StartKey then turns an inner
 * edge into the text key that stored dates are compared with. WriteJson takes the finished Trend,
 * pairing bucket i with edges i and i + 1, so it needs one edge more than there are buckets. Edge
 * arithmetic runs on clock readings, seconds plus offset.
 */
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

int64_t StepSeconds(TrendBucket b) {
  switch (b) {
    case TrendBucket::kHour:
      return 3600;
    case TrendBucket::kDay:
      return kDaySeconds;
    case TrendBucket::kWeek:
      return 7 * kDaySeconds;
  }
  return kDaySeconds;
}

// The first edge after the clock reading `local` (seconds).
int64_t FirstEdge(TrendBucket b, int64_t local) {
  // Adding one step after rounding down makes the edge strictly later: 10:00 and 10:30 both give
  // 11:00.
  if (b != TrendBucket::kWeek) {
    const int64_t step = StepSeconds(b);
    return (FloorDiv(local, step) + 1) * step;
  }
  // Day 0 (1970-01-01) was a Thursday: Monday is 3 days before a
  // multiple of 7 days after it.
  const int64_t day = FloorDiv(local, kDaySeconds);
  // The second +7 and %7 keep the remainder in 0..6 for days before 1970. Day 20124, a Wednesday,
  // gives 20127 % 7 = 2, hence Monday 20122 and the edge at day 20129.
  const int64_t monday = day - (((day + 3) % 7) + 7) % 7;
  return (monday + 7) * kDaySeconds;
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
  const common::Time& t = edges[i];
  // The offset is folded into the seconds and then set to 0, so the text shows the edge's own
  // clock reading.
  const std::string text = common::FormatDb(common::Time{t.seconds + t.offset, 0, 0});
  return text.substr(0, bucket == TrendBucket::kHour ? 13 : 10);
}

common::Error PlanTrend(const common::Time& from, const common::Time& to,
                        std::optional<TrendBucket> bucket, TrendPeriod* out) {
  TrendPeriod p;
  const common::Duration length = common::Sub(to, from);
  p.bucket = bucket                              ? *bucket
             : length <= 2 * 24 * common::kHour  ? TrendBucket::kHour
             : length <= 92 * 24 * common::kHour ? TrendBucket::kDay
                                                 : TrendBucket::kWeek;
  p.edges = {from};
  // Compares the texts, as the rows are compared, so bounds in different offsets are ordered by
  // clock reading.
  if (common::FormatDb(from) < common::FormatDb(to)) {
    const int64_t step = StepSeconds(p.bucket);
    const int64_t to_local = to.seconds + to.offset;
    // An edge is inside while it is before to's clock reading.
    auto inside = [&](int64_t edge) {
      // Edges are whole seconds: with to at 11:00:00.5, the edge 11:00:00 still lies before it.
      return edge < to_local || (edge == to_local && to.nanos > 0);
    };
    int64_t edge = FirstEdge(p.bucket, from.seconds + from.offset);
    if (inside(edge)) {
      const int64_t span = to_local - edge;
      // Rounds up, counting before anything is allocated: first edge 11:00 and to 11:30 give 0 + 1
      // inner edges, so two buckets.
      const int64_t inner = span / step + (span % step != 0 || to.nanos > 0 ? 1 : 0);
      if (inner + 1 > static_cast<int64_t>(kTrendMaxBuckets)) return ErrTrendTooManyBuckets;
    }
    for (; inside(edge); edge += step)
      p.edges.push_back(common::Time{edge - from.offset, 0, from.offset});
    p.edges.push_back(to);
  }
  *out = std::move(p);
  return {};
}

common::Error WriteJson(const Trend& v, std::string* out) {
  std::string text = fmt::format("{{\"bucket\":\"{}\",\"buckets\":[", TrendBucketName(v.bucket));
  for (size_t i = 0; i < v.buckets.size(); ++i) {
    const TrendFigures& f = v.buckets[i];
    if (i > 0) text += ',';
    // Receipts with zero time are left out of the divisor and the fraction is cut: times 0, 10 and
    // 15 give 25 / 2 = 12.
    const int64_t avg = f.document_time_nonzero > 0
                            ? static_cast<int64_t>(static_cast<double>(f.document_time) /
                                                   static_cast<double>(f.document_time_nonzero))
                            : 0;
    // The intervention object is left open here; the type counts follow and the next format string
    // closes it.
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
        "\"duration_sum\":{},\"utilisation\":{}}}}}",
        f.ads, Int(f.ad_time), f.sessions, Int(f.session_time), f.utilisation);
  }
  text += "]}";
  *out += text;
  return {};
}

}  // namespace db
