// Block tables: one table per statistics block names, for each of its values
// in order, the member, the JSON key and how the statement computes it (the
// aggregate, the raw column it runs over and the name of the result column).
// The tables drive the statement columns (sql_builder.cpp), the reading of
// result rows (stats_rows.cpp) and the JSON writer (json_stats.cpp), so a
// block's layout is written down once.
//
// An entry is either a value (one aggregate over a raw column) or an
// embedded duration set (DurationStat, DurationWithCountStat) over a raw
// column. A set has a table of its own whose entries leave the column empty:
// they run over the column the embedding entry names. In JSON a set is an
// object under the entry's key; in a row its columns stand in place.
//
// Every aggregate can be folded from per-group parts, which a summary over
// several groups needs (every aggregate of an empty selection is 0):
//   kSum         sum of the values (exact,      sum of the sums
//                128 bits)
//   kAvgNonZero  mean of the non-zero values,   sum of the values over the
//                cut toward zero                count of the non-zero ones
//   kMinNonZero  smallest non-zero value        smallest of the minima
//   kMax         largest value                  largest of the maxima
//   kCount       number of values               sum of the counts
//   kShare       mean of a 0/1 flag             sum of the flags over the
//                                               count of values
//
// Thread safety: the tables are immutable once built (on first use, which is
// thread-safe).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

#include "common/int128.h"
#include "db/types.h"

namespace db {

enum class Aggregate : uint8_t {
  kSet,  // an embedded duration set: its own table gives the aggregates
  kSum,
  kAvgNonZero,
  kMinNonZero,
  kMax,
  kCount,
  kShare,
};

// The statistics blocks: the types that have a block table.
template <class T>
concept StatBlock = std::is_same_v<T, DurationStat> || std::is_same_v<T, DurationWithCountStat> ||
    std::is_same_v<T, BaseAdStats> || std::is_same_v<T, BaseDocumentStats> ||
    std::is_same_v<T, BaseInterventionStats> || std::is_same_v<T, BasePositionStats> ||
    std::is_same_v<T, BaseSessionStats>;

template <class B>
struct BlockField {
  using Member = std::variant<int64_t B::*, uint64_t B::*, common::Int128 B::*, double B::*,
                              DurationStat B::*, DurationWithCountStat B::*>;

  Member member;
  std::string_view json;
  std::string_view column;  // raw column; empty: the column of the set
  Aggregate aggregate = Aggregate::kSet;
  // What names the result column after its expression, "{}" standing for
  // the raw column ("AS {}_sum"); empty: an unnamed column. Rows are read by
  // position, so the names only make the statements readable.
  std::string_view alias;
};

// The block table of B, in field order.
template <class B>
std::span<const BlockField<B>> BlockFieldsOf();

template <>
std::span<const BlockField<DurationStat>> BlockFieldsOf<DurationStat>();
template <>
std::span<const BlockField<DurationWithCountStat>> BlockFieldsOf<DurationWithCountStat>();
template <>
std::span<const BlockField<BaseAdStats>> BlockFieldsOf<BaseAdStats>();
template <>
std::span<const BlockField<BaseDocumentStats>> BlockFieldsOf<BaseDocumentStats>();
template <>
std::span<const BlockField<BaseInterventionStats>> BlockFieldsOf<BaseInterventionStats>();
template <>
std::span<const BlockField<BasePositionStats>> BlockFieldsOf<BasePositionStats>();
template <>
std::span<const BlockField<BaseSessionStats>> BlockFieldsOf<BaseSessionStats>();

// The type a pointer to member M points at.
template <class M>
struct MemberType;
template <class C, class T>
struct MemberType<T C::*> {
  using type = T;
};

// Walks the table of B in order: on_value(field, member) for a value,
// on_set(field, member) for an embedded set; member is the typed pointer to
// member.
template <StatBlock B, class OnValue, class OnSet>
void ForEachBlockField(OnValue&& on_value, OnSet&& on_set) {
  for (const BlockField<B>& f : BlockFieldsOf<B>()) {
    std::visit(
        [&](auto m) {
          if constexpr (StatBlock<typename MemberType<decltype(m)>::type>) {
            on_set(f, m);
          } else {
            on_value(f, m);
          }
        },
        f.member);
  }
}

}  // namespace db
