/*
 * Fills statistics records from one result row, taking the columns left to right through a shared
 * cursor. A plain block follows its field table, and a per-terminal record takes the catalogue
 * columns first and then passes the same cursor on to its base block. Nothing is matched by name,
 * so the statements must deliver the columns in exactly this order.
 */
#include "db/stats/stats_rows.h"

#include "db/stats/blocks.h"

namespace db {

// Positions start at zero but the message counts from one: a cursor at position 5 reports column
// 6.
common::Error ColumnCursor::MissingColumn() const {
  return common::Error::New("в строке результата нет столбца " + std::to_string(position_ + 1));
}

namespace {

// The block's columns in the order of its table; a set's columns stand in
// place.
template <StatBlock B>
void ReadFields(ColumnCursor* c, B* out) {
  // A nested set recurses with the same cursor, so its columns are consumed before the field that
  // follows it.
  ForEachBlockField<B>([&](const BlockField<B>&, auto m) { c->Read(&(out->*m)); },
                       [&](const BlockField<B>&, auto m) { ReadFields(c, &(out->*m)); });
}

}  // namespace

void ReadBlock(ColumnCursor* c, BaseAdStats* out) { ReadFields(c, out); }
void ReadBlock(ColumnCursor* c, BaseDocumentStats* out) { ReadFields(c, out); }
void ReadBlock(ColumnCursor* c, BaseInterventionStats* out) { ReadFields(c, out); }
void ReadBlock(ColumnCursor* c, BasePositionStats* out) { ReadFields(c, out); }
void ReadBlock(ColumnCursor* c, BaseSessionStats* out) { ReadFields(c, out); }

void ReadCash(ColumnCursor* c, CashWithStore* out) {
  c->Read(&out->Id).Read(&out->Name).Read(&out->StoreId).Read(&out->Store).Read(&out->Address);
}

void ReadBlock(ColumnCursor* c, BaseAdStatsWithCash* out) {
  ReadCash(c, &out->Cash);
  // The cast picks the overload for the base block. Without it this function would call itself
  // without end.
  ReadBlock(c, static_cast<BaseAdStats*>(out));
}

void ReadBlock(ColumnCursor* c, BaseDocumentStatsWithCash* out) {
  ReadCash(c, &out->Cash);
  ReadBlock(c, static_cast<BaseDocumentStats*>(out));
}

void ReadBlock(ColumnCursor* c, BaseInterventionStatsWithCash* out) {
  ReadCash(c, &out->Cash);
  ReadBlock(c, static_cast<BaseInterventionStats*>(out));
}

void ReadBlock(ColumnCursor* c, BasePositionStatsWithCash* out) {
  ReadCash(c, &out->Cash);
  ReadBlock(c, static_cast<BasePositionStats*>(out));
}

void ReadBlock(ColumnCursor* c, BaseSessionStatsWithCash* out) {
  ReadCash(c, &out->Cash);
  ReadBlock(c, static_cast<BaseSessionStats*>(out));
}

void ReadBlock(ColumnCursor* c, BaseSessionEntry* out) {
  // The duration is a column of its own and is not worked out from the two times.
  c->Read(&out->Begin).Read(&out->End).Read(&out->Duration);
}

}  // namespace db
