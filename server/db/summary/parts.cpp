/*
 * Works out which mergeable parts a summary row keeps for each raw column, gathers them and turns
 * them into a block's final statistics. The layout comes from walking the block's field
 * descriptions; Finish walks the same fields again to fill them. In between, Accum collects rows
 * and merges with others, while PartValues and AccumOf carry it to and from a flat list of stored
 * values. Everything is matched by position, so the layout's column order and the order of parts
 * within a column must agree throughout.
 */
#include "db/summary/parts.h"

#include <algorithm>

#include "db/stats/blocks.h"

namespace db::summary {
namespace {

constexpr int64_t kLowMask = 0xFFFFFFFF;

// Marks the parts that aggregate a needs on *c.
void Need(Aggregate a, ColumnParts* c) {
  // Flags are only switched on, so a column under several aggregates keeps the union of their
  // parts. An average needs sum and count apart, because finished averages cannot be merged.
  switch (a) {
    case Aggregate::kSum:
    case Aggregate::kShare:
      c->sum = true;
      break;
    case Aggregate::kAvgNonZero:
      c->sum = c->nonzero = true;
      break;
    case Aggregate::kMinNonZero:
      c->min = true;
      break;
    case Aggregate::kMax:
      c->max = true;
      break;
    case Aggregate::kCount:
    case Aggregate::kSet:
      break;
  }
}

// Appends the column when it is new, so first appearance fixes the layout's order. The pointer
// holds only until the next append, which may move the vector.
ColumnParts* Find(PartLayout* l, std::string_view column) {
  for (ColumnParts& c : l->columns) {
    if (c.column == column) return &c;
  }
  l->columns.push_back({std::string(column)});
  return &l->columns.back();
}

// Visits every value of *block with its aggregate and the raw column it
// runs over: f(Aggregate, std::string_view column, auto& value).
template <StatBlock B, class F>
void ForEachValue(B* block, std::string_view set_column, F& f) {
  // A field without a column of its own runs over the one handed down by the enclosing block
  // field; at the top level that is empty.
  ForEachBlockField<B>(
      [&](const BlockField<B>& field, auto m) {
        f(field.aggregate, field.column.empty() ? set_column : field.column, block->*m);
      },
      [&](const BlockField<B>& field, auto m) { ForEachValue(&(block->*m), field.column, f); });
}

template <StatBlock B>
PartLayout BuildLayout() {
  // The block's values are never read; it only gives the walk something to visit.
  PartLayout l;
  B block;
  auto need = [&](Aggregate a, std::string_view c, auto&) {
    // A count needs only n, which every row keeps.
    if (a != Aggregate::kCount) Need(a, Find(&l, c));
  };
  ForEachValue(&block, "", need);
  return l;
}

// The block's values from its parts (a's columns in the layout's order).
template <StatBlock B>
void Finish(const Accum& a, B* out) {
  // The accumulator must hold an entry for each layout column, as one from AccumOf does.
  const PartLayout& l = LayoutOf<B>();
  const std::vector<ColumnAccum>& parts = a.columns;
  const int64_t n = a.n;
  auto finish = [&](Aggregate agg, std::string_view c, auto& v) {
    // Stays null only for a count whose column no other aggregate uses, and a count reads n
    // instead.
    const ColumnAccum* p = nullptr;
    for (size_t i = 0; i < l.columns.size(); ++i) {
      if (l.columns[i].column == c) p = &parts[i];
    }
    using V = std::remove_reference_t<decltype(v)>;
    switch (agg) {
      case Aggregate::kSum:
        v = static_cast<V>(p->sum);
        break;
      case Aggregate::kAvgNonZero:
        // Zeros do not weigh in, and the integer division drops the fraction: 0, 4 and 7 give 11 /
        // 2 = 5.
        v = p->nonzero > 0 ? static_cast<V>(p->sum / p->nonzero) : V{};
        break;
      case Aggregate::kMinNonZero:
        // No minimum is held when every value was zero, and the result is then 0.
        v = static_cast<V>(p->min.value_or(0));
        break;
      case Aggregate::kMax:
        v = static_cast<V>(p->max.value_or(0));
        break;
      case Aggregate::kCount:
        v = static_cast<V>(n);
        break;
      case Aggregate::kShare:
        // Unlike the average above, this divides by all rows, zeros included: 0, 1, 1, 0 give 0.5.
        v = n > 0 ? static_cast<V>(static_cast<double>(p->sum) / static_cast<double>(n)) : V{};
        break;
      case Aggregate::kSet:
        break;
    }
  };
  ForEachValue(out, "", finish);
}

}  // namespace

// PartValues and AccumOf follow this same order after n; a part added or moved here must change in
// both.
std::vector<std::string> PartLayout::Names() const {
  std::vector<std::string> out;
  for (const ColumnParts& c : columns) {
    if (c.sum) {
      out.push_back(c.column + "_sh");
      out.push_back(c.column + "_sl");
    }
    if (c.nonzero) out.push_back(c.column + "_nz");
    if (c.min) out.push_back(c.column + "_min");
    if (c.max) out.push_back(c.column + "_max");
  }
  return out;
}

template <class B>
const PartLayout& LayoutOf() {
  // Built on first use, once even with several threads calling, and then shared for the life of
  // the program.
  static const PartLayout kLayout = BuildLayout<B>();
  return kLayout;
}

// The template's body is visible only here, so a new block type needs its own line to link from
// elsewhere.
template const PartLayout& LayoutOf<BaseAdStats>();
template const PartLayout& LayoutOf<BaseDocumentStats>();
template const PartLayout& LayoutOf<BaseInterventionStats>();
template const PartLayout& LayoutOf<BasePositionStats>();
template const PartLayout& LayoutOf<BaseSessionStats>();

// Zero is skipped for the minimum but not for the maximum: 0, 5, -3 give sum 2, nonzero 2, min -3,
// max 5, while a lone 0 leaves min unset and max 0.
void ColumnAccum::Add(int64_t v) {
  sum += v;
  if (v != 0) {
    ++nonzero;
    if (!min || v < *min) min = v;
  }
  if (!max || v > *max) max = v;
}

// An unset minimum or maximum is neutral, so merging into an empty accumulator copies the other's.
void ColumnAccum::Merge(const ColumnAccum& o) {
  sum += o.sum;
  nonzero += o.nonzero;
  if (o.min && (!min || *o.min < *min)) min = o.min;
  if (o.max && (!max || *o.max > *max)) max = o.max;
}

void Accum::AddRow(const int64_t* values, size_t count) {
  if (columns.size() < count) columns.resize(count);
  ++n;
  for (size_t i = 0; i < count; ++i) columns[i].Add(values[i]);
}

void Accum::Merge(const Accum& o) {
  if (columns.size() < o.columns.size()) columns.resize(o.columns.size());
  n += o.n;
  for (size_t i = 0; i < o.columns.size(); ++i) columns[i].Merge(o.columns[i]);
}

std::vector<std::optional<int64_t>> PartValues(const PartLayout& layout, const Accum& a) {
  std::vector<std::optional<int64_t>> out = {a.n};
  for (size_t i = 0; i < layout.columns.size(); ++i) {
    const ColumnParts& cp = layout.columns[i];
    // A column the accumulator never reached is written as zeros and unset bounds, keeping the
    // list's length fixed by the layout.
    const ColumnAccum p = i < a.columns.size() ? a.columns[i] : ColumnAccum{};
    if (cp.sum) {
      // The wide sum is split into a signed high half and a low half of 0 to 4294967295: -1
      // becomes -1 and 4294967295.
      out.push_back(static_cast<int64_t>(p.sum >> 32));
      out.push_back(static_cast<int64_t>(p.sum & kLowMask));
    }
    if (cp.nonzero) out.push_back(p.nonzero);
    if (cp.min) out.push_back(p.min);
    if (cp.max) out.push_back(p.max);
  }
  return out;
}

Accum AccumOf(const PartLayout& layout, const std::vector<std::optional<int64_t>>& values) {
  Accum a;
  size_t v = 0;
  // A list that runs out early reads as unset values: zero for sums and counts, no minimum or
  // maximum.
  auto next = [&] { return v < values.size() ? values[v++] : std::nullopt; };
  a.n = next().value_or(0);
  a.columns.resize(layout.columns.size());
  for (size_t i = 0; i < layout.columns.size(); ++i) {
    const ColumnParts& cp = layout.columns[i];
    ColumnAccum& p = a.columns[i];
    if (cp.sum) {
      const int64_t high = next().value_or(0);
      // Adding the low half, rather than combining bits, also carries correctly when it has
      // outgrown 32 bits: high 0 with low 4294967296 gives 4294967296.
      p.sum = (static_cast<Int128>(high) << 32) + next().value_or(0);
    }
    if (cp.nonzero) p.nonzero = next().value_or(0);
    if (cp.min) p.min = next();
    if (cp.max) p.max = next();
  }
  return a;
}

void FinishBlock(const Accum& a, BaseAdStats* out) { Finish(a, out); }
void FinishBlock(const Accum& a, BaseDocumentStats* out) { Finish(a, out); }
void FinishBlock(const Accum& a, BaseInterventionStats* out) { Finish(a, out); }
void FinishBlock(const Accum& a, BasePositionStats* out) { Finish(a, out); }
void FinishBlock(const Accum& a, BaseSessionStats* out) { Finish(a, out); }

}  // namespace db::summary
