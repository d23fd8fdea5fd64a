// The decomposable parts of a statistics block and their folding.
//
// Every value of a block (blocks.h) is rebuilt exactly from parts kept per
// raw column, over any set of rows split into groups:
//
//   part  column       kept as               folds by   needed by
//   n     n            number of rows        sum        kCount, kShare
//   sum   <c>_sh <c>_sl sum, high and low     sum        kSum, kAvgNonZero, kShare
//                      32 bits (sh*2^32+sl)
//   nz    <c>_nz       non-zero values       sum        kAvgNonZero
//   min   <c>_min      smallest non-zero     min        kMinNonZero
//                      (NULL: none)
//   max   <c>_max      largest (NULL: none)  max        kMax
//
// The sum is split so that no stored column and no SQL sum over them can
// overflow; it is put together in 128 bits and kept exact, as exact_sum
// gives it (stats/exact_sum.h). The average is sum / nz in 128 bits cut
// toward zero, as exact_avg gives it; a share is (double)sum / n.
//
// Thread safety: the layouts are immutable once built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/int128.h"
#include "db/stats/stats_rows.h"
#include "db/types.h"

namespace db::summary {

// Sums are accumulated in 128 bits.
using common::Int128;

// The raw columns of a block and the parts each needs, in table order.
struct ColumnParts {
  std::string column;
  bool sum = false, nonzero = false, min = false, max = false;
};

// The part layout of a block: n first, then per raw column its parts in the
// order sh, sl, nz, min, max (those it needs).
struct PartLayout {
  std::vector<ColumnParts> columns;
  // Column names of the parts after n ("duration_sh", ...), in order.
  std::vector<std::string> Names() const;
  // Stored parts after n per row.
  size_t Width() const { return Names().size(); }
};

template <class B>
const PartLayout& LayoutOf();

// Running parts of one raw column.
struct ColumnAccum {
  Int128 sum = 0;
  int64_t nonzero = 0;
  std::optional<int64_t> min, max;

  void Add(int64_t v);
  void Merge(const ColumnAccum& o);
};

// Running parts of one group of rows.
struct Accum {
  int64_t n = 0;
  std::vector<ColumnAccum> columns;  // as the layout's columns

  // One row whose raw column values are given in layout order.
  void AddRow(const int64_t* values, size_t count);
  void Merge(const Accum& o);
};

// Binds n and the parts of a in layout order to consecutive parameters from
// *index on.
common::Error BindAccum(sqlite::Statement* st, const PartLayout& layout, const Accum& a,
                        int* index);

// Reads n and the parts (layout order, NULLs allowed) and rebuilds the block
// values into *out. The first failure is left in the cursor.
void ReadPartsBlock(ColumnCursor* c, BaseAdStats* out);
void ReadPartsBlock(ColumnCursor* c, BaseDocumentStats* out);
void ReadPartsBlock(ColumnCursor* c, BaseInterventionStats* out);
void ReadPartsBlock(ColumnCursor* c, BasePositionStats* out);
void ReadPartsBlock(ColumnCursor* c, BaseSessionStats* out);

}  // namespace db::summary
