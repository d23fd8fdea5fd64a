/*
 * Turns trend buckets into the key figures of a period and writes them as JSON. Buckets and
 * partial sums are first added up in kpiSums, and KpiOf divides only once the sums are complete,
 * so stores or buckets of different size weigh correctly. KpiPeriodsOf gives the periods to
 * compare with, and the two WriteJson functions share one writer of figures, so a period looks the
 * same in both answers.
 */
#include "api/kpi.h"

namespace api {
namespace {

// A fixed 168 hours, not seven calendar days of some zone.
constexpr common::Duration kWeek = 7 * 24 * common::kHour;

void WriteFigures(db::JsonWriter* w, const kpiFigures& f) {
  w->BeginObject();
  w->Key("from");
  w->Time(f.From);
  w->Key("to");
  w->Time(f.To);
  w->Key("receipts");
  w->Int(f.Receipts);
  w->Key("revenue");
  w->Int128(f.Revenue);
  // The key is written even when there is no value, so the object has the same members for every
  // period.
  auto exact = [&](std::string_view key, const std::optional<common::Int128>& v) {
    w->Key(key);
    v ? w->Int128(*v) : w->Null();
  };
  auto share = [&](std::string_view key, const std::optional<double>& v) {
    w->Key(key);
    v ? w->Double(*v) : w->Null();
  };
  exact("average_receipt", f.AverageReceipt);
  exact("time_per_receipt", f.TimePerReceipt);
  share("interventions_per_100", f.InterventionsPer100);
  share("utilisation_open", f.UtilisationOpen);
  w->EndObject();
}

void WriteOptional(db::JsonWriter* w, std::string_view key, const std::optional<kpiFigures>& f) {
  w->Key(key);
  f ? WriteFigures(w, *f) : w->Null();
}

}  // namespace

// Leaves open_seconds alone, since it is not taken from the trend: whoever fills the sums must add
// it separately, or KpiOf gives no utilisation.
void kpiSums::Add(const db::Trend& trend) {
  for (const db::TrendFigures& f : trend.buckets) {
    receipts += f.documents;
    revenue += f.document_sum;
    receipt_time += f.document_time;
    receipts_timed += f.document_time_nonzero;
    interventions += f.interventions;
    session_time += f.session_time;
  }
}

void kpiSums::Add(const kpiSums& o) {
  receipts += o.receipts;
  revenue += o.revenue;
  receipt_time += o.receipt_time;
  receipts_timed += o.receipts_timed;
  interventions += o.interventions;
  session_time += o.session_time;
  open_seconds += o.open_seconds;
}

kpiFigures KpiOf(const common::Time& from, const common::Time& to, const kpiSums& s) {
  kpiFigures f{from, to, s.receipts, s.revenue, {}, {}, {}, {}};
  // Guards the three divisions below. The average is rounded by adding half the divisor, doubled
  // throughout to stay in integers: 1001 kopecks over 2 receipts give (2002 + 2) / 4 = 501.
  if (s.receipts > 0) {
    // Half away from zero; the sums are never negative.
    f.AverageReceipt = (2 * s.revenue + s.receipts) / (2 * common::Int128{s.receipts});
    f.InterventionsPer100 =
        static_cast<double>(s.interventions) * 100 / static_cast<double>(s.receipts);
    // Receipts that all have a zero time give 0 here, not null; null is kept for a period without
    // receipts.
    f.TimePerReceipt = s.receipts_timed > 0 ? s.receipt_time / s.receipts_timed : 0;
  }
  if (s.open_seconds > 0) {
    f.UtilisationOpen = static_cast<double>(s.session_time) /
                        (static_cast<double>(s.open_seconds) * common::kSecond);
  }
  return f;
}

kpiPeriods KpiPeriodsOf(const common::Time& from, const common::Time& to) {
  kpiPeriods p{from, to, {}, {}};
  // All time has nothing before it, so both comparisons stay empty.
  if (!(common::Time::Epoch() < from)) return p;
  const common::Duration length = common::Sub(to, from);
  // The previous period ends where this one starts: from day 10 to day 13 is compared with day 7
  // to day 10.
  p.Previous = {common::Add(from, -length), from};
  p.WeekBefore = {common::Add(from, -kWeek), common::Add(to, -kWeek)};
  return p;
}

common::Error WriteJson(const kpiResponse& v, std::string* out) {
  db::JsonWriter w(out);
  w.BeginObject();
  w.Key("current");
  WriteFigures(&w, v.Current);
  WriteOptional(&w, "previous", v.Previous);
  WriteOptional(&w, "week_before", v.WeekBefore);
  w.EndObject();
  return {};
}

common::Error WriteJson(const kpiRankingResponse& v, std::string* out) {
  db::JsonWriter w(out);
  w.BeginObject();
  w.Key("stores");
  w.BeginArray();
  for (const kpiStore& s : v.Stores) {
    w.BeginObject();
    w.Key("id");
    w.Int(s.Id);
    w.Key("name");
    w.String(s.Name);
    w.Key("current");
    WriteFigures(&w, s.Current);
    WriteOptional(&w, "previous", v.HasPrevious ? std::optional(s.Previous) : std::nullopt);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return {};
}

}  // namespace api
