// The block tables of the statistics results.
#include "db/stats/blocks.h"

#include <vector>

namespace db {

// Spells out the table of each statistics block, as function-local statics that are built on the
// first call and outlive the spans handed out. The two duration sets come first and name no raw
// column; the other blocks embed them by naming one, or list single values of their own. Entry
// order is part of the contract, because result rows are read by position.
template <>
std::span<const BlockField<DurationStat>> BlockFieldsOf<DurationStat>() {
  // Zeros count for the sum but not for the average or the minimum: 0, 4 and 7 give sum 11,
  // average 5 (11 / 2, cut), minimum 4 and maximum 7. Over the raw column "duration" the first
  // alias becomes "AS duration_sum".
  static const BlockField<DurationStat> kFields[] = {
      {&DurationStat::Sum, "duration_sum", "", Aggregate::kSum, "AS {}_sum"},
      {&DurationStat::Avg, "duration_avg", "", Aggregate::kAvgNonZero, "AS {}_avg"},
      {&DurationStat::Min, "duration_min", "", Aggregate::kMinNonZero, "AS {}_min"},
      {&DurationStat::Max, "duration_max", "", Aggregate::kMax, "AS {}_max"},
  };
  return kFields;
}

template <>
std::span<const BlockField<DurationWithCountStat>> BlockFieldsOf<DurationWithCountStat>() {
  using Field = BlockField<DurationWithCountStat>;
  // A vector filled once by the lambda, so that the plain set's entries are reused and a change to
  // them carries over here.
  static const std::vector<Field> kFields = [] {
    std::vector<Field> f;
    for (const BlockField<DurationStat>& d : BlockFieldsOf<DurationStat>()) {
      // A pointer to a base member converts to one of the derived type, which requires
      // DurationWithCountStat to derive from DurationStat.
      f.push_back({std::visit([](auto m) -> Field::Member { return m; }, d.member), d.json,
                   d.column, d.aggregate, d.alias});
    }
    // Appended last, so the first four columns stay where the plain set has them.
    f.push_back({&DurationWithCountStat::Count, "count", "", Aggregate::kCount, "as count"});
    return f;
  }();
  return kFields;
}

template <>
std::span<const BlockField<BaseAdStats>> BlockFieldsOf<BaseAdStats>() {
  // Leaving out the aggregate means kSet, which fits only a member that is a duration set;
  // ForEachBlockField chooses by the member's type, not by this value.
  static const BlockField<BaseAdStats> kFields[] = {
      {&BaseAdStats::Ad, "ad", "duration"},
  };
  return kFields;
}

template <>
std::span<const BlockField<BaseDocumentStats>> BlockFieldsOf<BaseDocumentStats>() {
  using S = BaseDocumentStats;
  static const BlockField<S> kFields[] = {
      {&S::Document, "document", "duration"},
      {&S::DocumentForming, "document_forming", "duration_forming"},
      {&S::DocumentPayment, "document_payment", "duration_payment"},
      {&S::DocumentProcessing, "document_processing", "duration_processing"},
      {&S::DocumentAccessTest, "document_access_test", "duration_access_test"},
      {&S::DocumentAttendantMode, "document_attendant_mode", "duration_attendant_mode"},
  };
  return kFields;
}

template <>
std::span<const BlockField<BaseInterventionStats>> BlockFieldsOf<BaseInterventionStats>() {
  using S = BaseInterventionStats;
  // The first entry is a plain number, counting ids; the other two are sets.
  static const BlockField<S> kFields[] = {
      {&S::Interventions, "interventions", "id", Aggregate::kCount},
      {&S::AccessTest, "access_test", "duration_access_test"},
      {&S::AttendantMode, "attendant_mode", "duration_attendant_mode"},
  };
  return kFields;
}

template <>
std::span<const BlockField<BasePositionStats>> BlockFieldsOf<BasePositionStats>() {
  using S = BasePositionStats;
  // The flags are shares: 1, 0, 0, 1 gives 0.5. Keys and columns differ in spelling, so neither
  // can be derived from the other.
  static const BlockField<S> kFields[] = {
      {&S::PositionWeighting, "position_weighting", "duration_weighting"},
      {&S::PositionAdding, "position_adding", "duration_adding"},
      {&S::PositionPlaced, "position_placed", "duration_placed"},
      {&S::PositionFractional, "position_fractional", "fractional", Aggregate::kShare},
      {&S::PositionFromScales, "position_weight_from_scales", "fromscales", Aggregate::kShare},
      {&S::PositionVisualVerify, "position_visualverify", "visualverify", Aggregate::kShare},
      {&S::PositionBypassWeightControl, "position_bypass_weightcontrol", "bypassweightcontrol",
       Aggregate::kShare},
      {&S::PositionFuzzyWeight, "position_fuzzy_weight", "fuzzyweight", Aggregate::kShare},
      {&S::PositionLowWeight, "position_low_weight", "lowweight", Aggregate::kShare},
      {&S::PositionWrongWeight, "position_wrong_weight", "wrongweight", Aggregate::kShare},
      {&S::PositionNotFound, "position_not_found", "notfound", Aggregate::kShare},
  };
  return kFields;
}

template <>
std::span<const BlockField<BaseSessionStats>> BlockFieldsOf<BaseSessionStats>() {
  // One entry still spans several result columns: four for a DurationStat, five for a
  // DurationWithCountStat.
  static const BlockField<BaseSessionStats> kFields[] = {
      {&BaseSessionStats::Session, "session", "duration"},
  };
  return kFields;
}

}  // namespace db
