// The plans that match the field tables with a statement's parameters and
// result columns.
#include "db/sqlite/record_binding.h"

#include <string>

namespace db {

namespace internal {

// Builds the index tables a statement keeps for one record type: entry p of the parameter plan
// names the field bound to parameter p + 1, entry c of the column plan the field that receives
// column c. The key is stored last, once the table is filled, so a caller comparing keys reuses
// only a finished plan.
common::Error PlanParameters(sqlite::Statement* st, const std::vector<std::string_view>& columns,
                             const void* key) {
  sqlite::FieldPlan& plan = st->param_plan();
  // Without this, a failed rebuild would leave the previous record type's key beside a cleared
  // table.
  plan.key = nullptr;
  plan.fields.assign(static_cast<size_t>(st->ParameterCount()), -1);
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].empty()) continue;
    int index = st->ParameterIndex(columns[i]);
    // SQLite counts parameters from 1 and answers 0 for an unknown name. Columns {"id", "n"}
    // against a lone ":n" give fields = {1}.
    if (index > 0) plan.fields[static_cast<size_t>(index - 1)] = static_cast<int>(i);
  }
  for (size_t p = 0; p < plan.fields.size(); ++p) {
    if (plan.fields[p] < 0) {
      std::string name(st->ParameterName(static_cast<int>(p) + 1));
      plan.fields.clear();
      return common::Error::New("у параметра " + (name.empty() ? std::string("?") : name) +
                                " нет поля в записи");
    }
  }
  plan.key = key;
  return {};
}

void PlanColumns(sqlite::Statement* st, const std::vector<std::string_view>& columns,
                 const void* key) {
  sqlite::FieldPlan& plan = st->column_plan();
  int count = st->ColumnCount();
  plan.fields.assign(static_cast<size_t>(count), -1);
  for (int c = 0; c < count; ++c) {
    std::string_view name = st->ColumnName(c);
    for (size_t i = 0; i < columns.size(); ++i) {
      if (!columns[i].empty() && columns[i] == name) {
        plan.fields[static_cast<size_t>(c)] = static_cast<int>(i);
        break;
      }
    }
  }
  plan.key = key;
}

}  // namespace internal

}  // namespace db
