/*
 * Folds the rows of the bound arms statement into one set of parts per terminal, then joins each
 * set with that terminal's cash_store columns. Prepare comes first: it sets how each part merges
 * and compiles the three statements; the caller then binds the arms through Arms() and calls Run.
 * Run passes each arm row to add, and rows go out through on_row only after all of them have
 * folded. parts_ is one flat array and at_ holds each terminal's offset in it; Run clears both at
 * its start.
 */
#include "db/sqlite/terminal_fold.h"

#include <sqlite3.h>

#include <algorithm>
#include <variant>

#include "db/sqlite/stats_row.h"
#include "db/summary/query_sql.h"

namespace db::summary {
namespace {

using common::Error;

// The catalogue columns the summary form joins, in its column order.
constexpr int kCatalogueColumns = 5;
// Up to this many terminals met are looked up one by one (a seek each)
// rather than met while reading the whole catalogue.
constexpr size_t kLookups = 256;

// A terminal's row: its catalogue columns as cash_store gives them, then
// its folded parts.
class FoldedRow final : public core::StatsRow {
 public:
  // Borrows both the catalogue row and the parts, so a FoldedRow must not outlive the on_row call
  // it is built for.
  FoldedRow(const sqlite::Row& cash, const std::optional<int64_t>* parts, int count)
      : cash_(cash), parts_(parts), count_(count) {}
  int size() const override { return kCatalogueColumns + count_; }
  Error Read(int column, core::StatsSlot into) const override {
    // Columns 0 to 4 come from cash_store; from 5 on they index the parts, so column 7 is
    // parts_[2].
    if (column < kCatalogueColumns) return SqliteStatsRow(cash_).Read(column, into);
    const std::optional<int64_t>& v = parts_[column - kCatalogueColumns];
    if (auto* out = std::get_if<std::optional<int64_t>*>(&into)) {
      **out = v;
      return {};
    }
    // A plain integer slot has no way to hold an absent part, so that case falls through to the
    // error, which counts columns from 1.
    if (auto* out = std::get_if<int64_t*>(&into); out != nullptr && v) {
      **out = *v;
      return {};
    }
    return Error::New("столбец " + std::to_string(column + 1) +
                      " результата не читается как целое число");
  }

 private:
  const sqlite::Row& cash_;
  const std::optional<int64_t>* parts_;
  int count_;
};

}  // namespace

bool FoldsPerTerminal(const QueryDef& def) {
  return def.terminals == Terminals::kCatalogue && def.key == GroupKey::kCashid && def.join;
}

Error TerminalFold::Prepare(sqlite::Database* db, const QueryDef& def) {
  kinds_ = PartKinds(SourceOf(def.source));
  const std::string catalogue = "SELECT cashid, name, storeid, store, address FROM cash_store";
  Error err = db->Prepare(ArmsSql(def, SqlDialect::kSqlite), &arms_);
  if (!err) err = db->Prepare(catalogue + " ORDER BY cashid", &catalogue_);
  if (!err) err = db->Prepare(catalogue + " WHERE cashid = ?1", &terminal_);
  return err;
}

bool TerminalFold::add(const sqlite::Row& r) {
  if (r.Type(0) != SQLITE_INTEGER) return false;
  const size_t count = kinds_.size();
  // A new terminal's offset is the array's size before it grows: with 3 parts each, the second
  // terminal met starts at 3. A known terminal keeps its offset.
  const auto [it, added] = at_.try_emplace(r.Int64(0), parts_.size());
  if (added) parts_.resize(parts_.size() + count);
  // Taken after the resize, which may move the array.
  std::optional<int64_t>* parts = &parts_[it->second];
  for (size_t i = 0; i < count; ++i) {
    const int column = static_cast<int>(i) + 1;
    const int type = r.Type(column);
    // NULL leaves the part as it is, so a part that is NULL in every row stays empty instead of
    // becoming 0.
    if (type == SQLITE_NULL) continue;
    if (type != SQLITE_INTEGER) return false;
    const int64_t v = r.Int64(column);
    std::optional<int64_t>& p = parts[i];
    if (!p) {
      // The first value is taken as is; later ones keep the minimum for 'n', the maximum for 'x',
      // and are summed for any other kind.
      p = v;
    } else if (kinds_[i] == 'n') {
      p = std::min(*p, v);
    } else if (kinds_[i] == 'x') {
      p = std::max(*p, v);
    } else if (__builtin_add_overflow(*p, v, &*p)) {
      return false;
    }
  }
  return true;
}

Error TerminalFold::Run(const std::function<Error(const core::StatsRow&)>& on_row, bool* folded) {
  // A private marker that stops ForEach at the first refused row; Run turns it into success with
  // *folded still false, while real database errors are returned.
  static const Error kNotTaken = Error::New("summary: a value the per-terminal fold does not take");
  parts_.clear();
  at_.clear();
  *folded = false;
  Error err = arms_.ForEach([&](const sqlite::Row& r) { return add(r) ? Error() : kNotTaken; });
  if (err.Is(kNotTaken)) return {};
  if (err) return err;
  *folded = true;
  const int count = static_cast<int>(kinds_.size());
  auto hand_out = [&](const sqlite::Row& cash) -> Error {
    if (cash.Type(0) != SQLITE_INTEGER) return {};
    const auto it = at_.find(cash.Int64(0));
    // Catalogue terminals without arm rows are skipped, and so are ids met in the arms but absent
    // from cash_store, since nothing looks them up from the other side.
    if (it == at_.end()) return {};
    return on_row(FoldedRow(cash, &parts_[it->second], count));
  };
  if (at_.size() > kLookups) {
    catalogue_.Reset();
    return catalogue_.ForEach(hand_out);
  }
  std::vector<int64_t> met;
  met.reserve(at_.size());
  for (const auto& [cashid, at] : at_) met.push_back(cashid);
  // The hash map has no order of its own; sorting gives the same cashid order as the full
  // catalogue read.
  std::sort(met.begin(), met.end());
  for (int64_t cashid : met) {
    terminal_.Reset();
    err = terminal_.BindInt64(1, cashid);
    if (!err) err = terminal_.ForEach(hand_out);
    if (err) return err;
  }
  return {};
}

}  // namespace db::summary
