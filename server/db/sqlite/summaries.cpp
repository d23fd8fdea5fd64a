/*
 * Runs statistics statements in their summary form and decides when that form may answer.
 * PrepareQuery keeps a Query under the address of its plain statement; For finds it there, asks
 * Usable about the source's tables, and returns null when the plain statement must run. Rows then
 * binds the request's fields together with the watermark and window plan, which come from the
 * bookkeeping that all queries share through owner_.
 */
#include <string>

#include "db/sqlite/log.h"
#include "db/sqlite/stats_row.h"
#include "db/sqlite/summaries.h"
#include "db/summary/query_sql.h"

namespace db::summary {

using common::Error;

// ---- Query --------------------------------------------------------------------

Error Query::Rows(core::RecordRef req, const common::Time& from, const common::Time& to,
                  const std::function<Error(const core::StatsRow&)>& on_row) {
  // The per-terminal fold goes first. Ending without an error but with folded still false means it
  // gave up, and the SQL form below answers; an error is returned without trying the SQL.
  if (terminals_) {
    bool folded = false;
    Error err = bind(terminals_->Arms(), req, from, to);
    if (!err) err = terminals_->Run(on_row, &folded);
    if (err || folded) return err;
  }
  if (Error err = bind(&st_, req, from, to)) return err;
  return st_.ForEach([&](const sqlite::Row& row) { return on_row(SqliteStatsRow(row)); });
}

// Binds the request's fields of the statement's parameter names and the
// window's plan.
Error Query::bind(sqlite::Statement* st, core::RecordRef req, const common::Time& from,
                  const common::Time& to) {
  st->Reset();
  for (size_t i = 0; i < req.size(); ++i) {
    const int index = st->ParameterIndex(req.column(i));
    // A request record may carry fields that this statement has no parameter for; they are
    // skipped.
    if (index == 0) continue;
    Error err = std::visit([&](auto* v) { return BindParam(st, index, *v); }, req.slot(i));
    if (err) return err;
  }
  // The watermark is bound anew on every run because folding moves it: rows with ids above it must
  // be read raw, or they would be missed or counted twice.
  Error err = st->BindInt64(st->ParameterIndex("w"), owner_->FoldedId(def_->source));
  for (const PlanParam& p : PlanParams(*def_, from, to, owner_->SessionSpan())) {
    const int index = st->ParameterIndex(p.name);
    if (!err && index > 0) err = st->BindText(index, p.value);
  }
  return err;
}

// ---- Summaries ------------------------------------------------------------------

Summaries::Summaries(sqlite::Database* db) : db_(db), store_(db) {}

Summaries::~Summaries() = default;

Error Summaries::Open(sqlite::Database* db, std::unique_ptr<Summaries>* out) {
  std::unique_ptr<Summaries> s(new Summaries(db));
  Error err = db->Prepare("PRAGMA data_version", &s->data_version_);
  // The version is read before the tables are checked, so a commit by another connection in
  // between costs one more check later instead of going unnoticed.
  if (!err) err = s->dataVersion(&s->seen_version_);
  if (!err) err = s->fold_.Open(&s->store_);
  if (err) return err;
  *out = std::move(s);
  return {};
}

Error Summaries::dataVersion(int64_t* out) {
  bool found = false;
  return data_version_.QueryRow(
      [&](const sqlite::Row& r) {
        *out = r.Int64(0);
        return Error();
      },
      &found);
}

Error Summaries::PrepareQuery(const QueryDef& def, const sqlite::Statement* plain) {
  auto query = std::make_unique<Query>();
  query->owner_ = this;
  query->def_ = &def;
  const std::string sql = QuerySql(def, SqlDialect::kSqlite);
  if (Error err = db_->Prepare(sql, &query->st_)) {
    Log().Errorf("Ошибка подготовки запроса '%s'", sql);
    return err;
  }
  if (FoldsPerTerminal(def)) {
    query->terminals_ = std::make_unique<TerminalFold>();
    if (Error err = query->terminals_->Prepare(db_, def)) return err;
  }
  // The key is the statement's address, so plain must not move after this call.
  queries_[plain] = std::move(query);
  return {};
}

bool Summaries::Usable(Source s) {
  if (!enabled_) return false;
  // Rows written by another connection (a tool, an older server sharing
  // the file) are not folded: look again, and answer plainly until the
  // tables are caught up.
  int64_t version = 0;
  if (Error err = dataVersion(&version)) return false;
  // SQLite changes data_version only for commits of other connections, so this connection's own
  // writes cause no reload. If the reload fails, summaries stay off until SetEnabled turns them on
  // again, and the plain statements answer meanwhile.
  if (version != seen_version_) {
    seen_version_ = version;
    if (Error err = Reload()) {
      Log().Error(err);
      enabled_ = false;
      return false;
    }
  }
  TableState state;
  if (Error err = fold_.State(&store_, s, &state)) {
    Log().Error(err);
    return false;
  }
  return state.usable;
}

int64_t Summaries::FoldedId(Source s) const { return store_.Known(s).folded_id; }

int64_t Summaries::SessionSpan() const { return store_.Known(Source::kSession).span; }

void Summaries::Stored(Source s, int64_t id) { store_.Stored(s, id); }

Error Summaries::Reload() { return fold_.Check(&store_); }

Error Summaries::Step(bool* done) { return fold_.Step(&store_, done); }

Error Summaries::Forget(int64_t cashid) { return fold_.Forget(&store_, cashid); }

Query* Summaries::For(const sqlite::Statement* plain, const common::Time& from) {
  auto it = queries_.find(plain);
  if (it == queries_.end()) return nullptr;
  const Source s = it->second->def_->source;
  if (!Usable(s)) return nullptr;
  if (s == Source::kSession) {
    // The look-back of sessions relies on a four-digit year in `from`.
    const std::string f = common::FormatDb(from);
    // "2024-05-01" passes, while "10000-01-01" has a digit at index 4. "-123-05-01" does have its
    // dash there, so only the test of the first character turns it away.
    if (f.size() < 5 || f[4] != '-' || f[0] == '-') return nullptr;
  }
  return it->second.get();
}

}  // namespace db::summary
