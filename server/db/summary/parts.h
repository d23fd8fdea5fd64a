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
// gives it (db/sqlite/exact_sum.h). The average is sum / nz in 128 bits cut
// toward zero, as exact_avg gives it; a share is (double)sum / n.
//
// Thread safety: the layouts are immutable once built.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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

// n and the parts of a in layout order (NULL: no minimum or maximum), as
// the summary tables store them.
std::vector<std::optional<int64_t>> PartValues(const PartLayout& layout, const Accum& a);

// The running parts a summary row stores (n and the parts in layout order,
// as PartValues gives them).
Accum AccumOf(const PartLayout& layout, const std::vector<std::optional<int64_t>>& values);

// The block's values rebuilt from its parts (a's columns in the order of
// LayoutOf<block>; further columns are ignored).
void FinishBlock(const Accum& a, BaseAdStats* out);
void FinishBlock(const Accum& a, BaseDocumentStats* out);
void FinishBlock(const Accum& a, BaseInterventionStats* out);
void FinishBlock(const Accum& a, BasePositionStats* out);
void FinishBlock(const Accum& a, BaseSessionStats* out);

namespace internal {
template <class Cursor, class Block>
void ReadParts(Cursor* c, Block* out) {
  const PartLayout& l = LayoutOf<Block>();
  std::optional<int64_t> n;
  c->Read(&n);
  Accum a;
  a.n = n.value_or(0);
  a.columns.resize(l.columns.size());
  for (size_t i = 0; i < l.columns.size(); ++i) {
    const ColumnParts& cp = l.columns[i];
    ColumnAccum& p = a.columns[i];
    if (cp.sum) {
      std::optional<int64_t> high, low;
      c->Read(&high).Read(&low);
      p.sum = (static_cast<Int128>(high.value_or(0)) << 32) + low.value_or(0);
    }
    if (cp.nonzero) {
      std::optional<int64_t> nz;
      c->Read(&nz);
      p.nonzero = nz.value_or(0);
    }
    if (cp.min) c->Read(&p.min);
    if (cp.max) c->Read(&p.max);
  }
  if (!c->error()) FinishBlock(a, out);
}
}  // namespace internal

// The statistics block an entry is (a per-terminal entry derives from it).
template <class E>
using BlockOf = std::conditional_t<
    std::is_base_of_v<BaseAdStats, E>, BaseAdStats,
    std::conditional_t<
        std::is_base_of_v<BaseDocumentStats, E>, BaseDocumentStats,
        std::conditional_t<std::is_base_of_v<BaseInterventionStats, E>, BaseInterventionStats,
                           std::conditional_t<std::is_base_of_v<BasePositionStats, E>,
                                              BasePositionStats, BaseSessionStats>>>>;

// Reads n and the parts (layout order, NULLs allowed) from the cursor of
// either database's rows and rebuilds the block values into *out. The
// first failure is left in the cursor.
template <class Cursor, class E>
void ReadPartsBlock(Cursor* c, E* out) {
  internal::ReadParts(c, static_cast<BlockOf<E>*>(out));
}

// Reads one entry of a statistics row: its catalogue columns (per-terminal
// rows) and its block, as values (a plain statement's row) or as parts (a
// summary form's row).
template <class Cursor, class Entry>
void ReadEntry(Cursor* c, Entry* entry, bool parts) {
  if (!parts) {
    ReadBlock(c, entry);
    return;
  }
  if constexpr (requires { entry->Cash; }) ReadCash(c, &entry->Cash);
  if constexpr (!std::is_same_v<Entry, BaseSessionEntry>) ReadPartsBlock(c, entry);
}

// Adds the row's entry to *map under the row's first column (a text or an
// intervention type).
template <class Cursor, class Key, class Block>
common::Error AddKeyedEntry(Cursor* c, bool parts, std::map<Key, std::shared_ptr<Block>>* map) {
  Key key{};
  auto block = std::make_shared<Block>();
  c->Read(&key);
  ReadEntry(c, block.get(), parts);
  if (c->error()) return c->error();
  map->insert_or_assign(std::move(key), std::move(block));
  return {};
}

// Appends the row's entry to *list (per-terminal rows, session entries).
template <class Cursor, class Entry>
common::Error AddListedEntry(Cursor* c, bool parts, List<Entry>* list) {
  auto entry = std::make_shared<Entry>();
  ReadEntry(c, entry.get(), parts);
  if (c->error()) return c->error();
  list->push_back(std::move(entry));
  return {};
}

}  // namespace db::summary
