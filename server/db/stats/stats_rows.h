// Reading the rows of a statistics statement by position.
//
// A statistics row is a run of columns in a fixed order (see the statement
// table, statements.h): optionally a grouping key, optionally the
// terminal's catalogue columns, then the aggregates of one block in the
// order of its block table (blocks.h). A BasicColumnCursor walks those
// columns left to right; the ReadBlock overloads read one whole block:
//
//   Base*Stats                  the block, in table order
//   Base*StatsWithCash          terminal id, name, store id, store, address,
//                               then the block
//   BaseSessionEntry            begin, end, duration
//
// Example, one row of a per-name breakdown:
//   BasicColumnCursor<core::StatsRow> c(row);
//   std::string name;
//   auto block = std::make_shared<BaseAdStats>();
//   c.Read(&name);
//   ReadBlock(&c, block.get());
//   if (c.error()) return c.error();
//
// Thread safety: as the statement's (one caller at a time).
#pragma once

#include <string>
#include <type_traits>

#include "common/error.h"
#include "db/records.h"
#include "db/stats/blocks.h"
#include "db/types.h"

namespace db {

// Reads the columns of one row in order. The first failed read is kept
// (error()) and every later read does nothing, so a block is read without
// checking each column. RowT is a row read by position (core::StatsRow,
// over either storage's rows); ReadColumn(const RowT&, int, T*), declared
// beside RowT, reads one column of it.
template <class RowT>
class BasicColumnCursor {
 public:
  explicit BasicColumnCursor(const RowT& row) : row_(row) {}

  // Reads the next column into *out (any type ReadColumn takes).
  template <class T>
  BasicColumnCursor& Read(T* out) {
    if (!err_) {
      if (position_ >= row_.size()) {
        err_ = common::Error::New("в строке результата нет столбца " +
                                  std::to_string(position_ + 1));
      } else {
        err_ = ReadColumn(row_, position_, out);
      }
    }
    ++position_;
    return *this;
  }

  // The first failure, if any.
  const common::Error& error() const { return err_; }
  // Records a failure found in the values read (kept only when first).
  void Fail(common::Error err) {
    if (!err_) err_ = std::move(err);
  }
  // Index of the next column to read.
  int position() const { return position_; }

 private:
  const RowT& row_;
  int position_ = 0;
  common::Error err_;
};

namespace internal {

// The block's columns in the order of its table; a set's columns stand in
// place.
template <StatBlock B, class C>
void ReadFields(C* c, B* out) {
  ForEachBlockField<B>([&](const BlockField<B>&, auto m) { c->Read(&(out->*m)); },
                       [&](const BlockField<B>&, auto m) { ReadFields(c, &(out->*m)); });
}

}  // namespace internal

// The terminal's catalogue columns of a joined row: id, name, store id,
// store name, address.
template <class C>
void ReadCash(C* c, CashWithStore* out) {
  c->Read(&out->Id).Read(&out->Name).Read(&out->StoreId).Read(&out->Store).Read(&out->Address);
}

template <class C, StatBlock B>
void ReadBlock(C* c, B* out) {
  internal::ReadFields(c, out);
}

// Per-terminal rows: the catalogue columns, then the block.
template <class C>
void ReadBlock(C* c, BaseAdStatsWithCash* out) {
  ReadCash(c, &out->Cash);
  ReadBlock(c, static_cast<BaseAdStats*>(out));
}
template <class C>
void ReadBlock(C* c, BaseDocumentStatsWithCash* out) {
  ReadCash(c, &out->Cash);
  ReadBlock(c, static_cast<BaseDocumentStats*>(out));
}
template <class C>
void ReadBlock(C* c, BaseInterventionStatsWithCash* out) {
  ReadCash(c, &out->Cash);
  ReadBlock(c, static_cast<BaseInterventionStats*>(out));
}
template <class C>
void ReadBlock(C* c, BasePositionStatsWithCash* out) {
  ReadCash(c, &out->Cash);
  ReadBlock(c, static_cast<BasePositionStats*>(out));
}
template <class C>
void ReadBlock(C* c, BaseSessionStatsWithCash* out) {
  ReadCash(c, &out->Cash);
  ReadBlock(c, static_cast<BaseSessionStats*>(out));
}

template <class C>
void ReadBlock(C* c, BaseSessionEntry* out) {
  c->Read(&out->Begin).Read(&out->End).Read(&out->Duration);
}

}  // namespace db
