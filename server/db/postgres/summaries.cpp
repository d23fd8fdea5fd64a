/*
 * Chooses for each statistics statement between its summary form and its plain text, and passes
 * the upkeep of the summary tables to the shared folding engine. Open prepares the summary forms
 * once; afterwards a SummaryReading looks one up, reads the table's bookkeeping and runs whichever
 * statement fits. The fold calls wrap the caller's connection in a PgFold for that call alone, so
 * Summaries itself holds no connection.
 */
#include "db/postgres/summaries.h"

#include <string>

#include "db/postgres/fold.h"
#include "db/summary/query_sql.h"

namespace db::pg {

using common::Error;
using summary::Source;

// A slot of forms_ without a summary definition stays empty, which formOf returns as null. *out is
// set only after the fold has opened, so on failure the caller's pointer keeps its old value.
Error Summaries::Open(Connection* conn, std::unique_ptr<Summaries>* out) {
  std::unique_ptr<Summaries> s(new Summaries());
  for (const StatsStatement& st : StatsStatements()) {
    for (StatsForm form : {StatsForm::kPlain, StatsForm::kStore}) {
      const summary::QueryDef* def = StatsSummaryDef(st.id, form);
      if (def == nullptr) continue;
      s->forms_[static_cast<size_t>(st.id)][static_cast<size_t>(form)] =
          Form{def, Statement::Of(summary::QuerySql(*def, SqlDialect::kPostgres))};
    }
  }
  PgFold store(conn);
  if (Error err = s->fold_.Open(&store)) return err;
  *out = std::move(s);
  return {};
}

const Summaries::Form* Summaries::formOf(StatsSql sql, StatsForm form) const {
  const std::optional<Form>& f = forms_[static_cast<size_t>(sql)][static_cast<size_t>(form)];
  return f ? &*f : nullptr;
}

Error Summaries::State(Connection* conn, Source s, summary::TableState* out) const {
  PgFold store(conn);
  return fold_.State(&store, s, out);
}

Error Summaries::Step(Connection* conn, bool* done) {
  PgFold store(conn);
  return fold_.Step(&store, done);
}

Error Summaries::Forget(Connection* conn, int64_t cashid) {
  PgFold store(conn);
  return fold_.Forget(&store, cashid);
}

Error Summaries::Retire(Connection* conn, const std::string& before, int64_t limit,
                        int64_t* removed) {
  PgFold store(conn);
  return fold_.Retire(&store, before, limit, removed);
}

Error SummaryReading::Rows(StatsSql sql, StatsForm stats_form, const Statement& plain,
                           core::RecordRef req, const common::Time& from, const common::Time& to,
                           const PartsRowFunc& on_row) {
  const Summaries::Form* form = summaries_->formOf(sql, stats_form);
  NamedParams extra;
  bool summarised = false;
  if (form != nullptr) {
    if (Error err = plan(*form, from, to, &extra, &summarised)) return err;
  }
  // summarised becomes true only in plan, which runs only for a non-null form, so form is never
  // null where it is dereferenced here.
  const Statement& st = summarised ? form->st : plain;
  std::vector<Param> params;
  if (Error err = ParamsOf(st, req, &params, summarised ? &extra : nullptr)) return err;
  return conn_->Query(st, params, [&](const Row& r) { return on_row(r, summarised); });
}

// begun_ and the cached state are set only on success, so a failed begin or read is not remembered
// and the next call tries it again.
Error SummaryReading::State(Source s, summary::TableState* out) {
  if (!begun_) {
    if (Error err = tx_.BeginSnapshot()) return err;
    begun_ = true;
  }
  std::optional<summary::TableState>& known = states_[static_cast<size_t>(s)];
  if (!known) {
    summary::TableState read;
    if (Error err = summaries_->State(conn_, s, &read)) return err;
    known = read;
  }
  *out = *known;
  return {};
}

Error SummaryReading::plan(const Summaries::Form& form, const common::Time& from,
                           const common::Time& to, NamedParams* extra, bool* summarised) {
  summary::TableState answer;
  if (Error err = State(form.def->source, &answer)) return err;
  if (form.def->source == Source::kSession) {
    // The look-back of sessions relies on a four-digit year in `from`.
    const std::string f = common::FormatDb(from);
    // Position 4 must hold the dash after the year: "2024-..." passes, "12024-..." has a digit
    // there, and "-999-..." is refused by its leading sign. A refused window runs the plain
    // statement.
    answer.usable = answer.usable && f.size() >= 5 && f[4] == '-' && f[0] != '-';
  }
  *summarised = answer.usable;
  if (!answer.usable) return {};
  extra->emplace("w", std::to_string(answer.folded_id));
  for (summary::PlanParam& p : summary::PlanParams(*form.def, from, to, answer.span)) {
    extra->emplace(std::move(p.name), std::move(p.value));
  }
  return {};
}

}  // namespace db::pg
