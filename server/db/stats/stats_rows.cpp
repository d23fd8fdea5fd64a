#include "db/stats/stats_rows.h"

namespace db {

common::Error ColumnCursor::MissingColumn() const {
  return common::Error::New("в строке результата нет столбца " + std::to_string(position_ + 1));
}

void ReadBlock(ColumnCursor* c, DurationStat* out) {
  c->Read(&out->Sum).Read(&out->Avg).Read(&out->Min).Read(&out->Max);
}

void ReadBlock(ColumnCursor* c, DurationWithCountStat* out) {
  ReadBlock(c, static_cast<DurationStat*>(out));
  c->Read(&out->Count);
}

void ReadBlock(ColumnCursor* c, BaseAdStats* out) { ReadBlock(c, &out->Ad); }

void ReadBlock(ColumnCursor* c, BaseDocumentStats* out) {
  ReadBlock(c, &out->Document);
  ReadBlock(c, &out->DocumentForming);
  ReadBlock(c, &out->DocumentPayment);
  ReadBlock(c, &out->DocumentProcessing);
  ReadBlock(c, &out->DocumentAccessTest);
  ReadBlock(c, &out->DocumentAttendantMode);
}

void ReadBlock(ColumnCursor* c, BaseInterventionStats* out) {
  c->Read(&out->Interventions);
  ReadBlock(c, &out->AccessTest);
  ReadBlock(c, &out->AttendantMode);
}

void ReadBlock(ColumnCursor* c, BasePositionStats* out) {
  ReadBlock(c, &out->PositionWeighting);
  ReadBlock(c, &out->PositionAdding);
  ReadBlock(c, &out->PositionPlaced);
  c->Read(&out->PositionFractional)
      .Read(&out->PositionFromScales)
      .Read(&out->PositionVisualVerify)
      .Read(&out->PositionBypassWeightControl)
      .Read(&out->PositionFuzzyWeight)
      .Read(&out->PositionLowWeight)
      .Read(&out->PositionWrongWeight)
      .Read(&out->PositionNotFound);
}

void ReadBlock(ColumnCursor* c, BaseSessionStats* out) { ReadBlock(c, &out->Session); }

void ReadCash(ColumnCursor* c, CashWithStore* out) {
  c->Read(&out->Id).Read(&out->Name).Read(&out->StoreId).Read(&out->Store).Read(&out->Address);
}

void ReadBlock(ColumnCursor* c, BaseAdStatsWithCash* out) {
  ReadCash(c, &out->Cash);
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
  c->Read(&out->Begin).Read(&out->End).Read(&out->Duration);
}

}  // namespace db
