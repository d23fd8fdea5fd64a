/*
 * Works out which migrations a file lacks and applies them one by one. Run reads the recorded ids,
 * sorts them and the known migrations with IdLess, builds the plan and hands each entry to Apply,
 * which executes its statements and writes its bookkeeping row. The bookkeeping table is the only
 * state kept between runs, and Handling adds the migration's id to an error from Apply.
 */
#include "db/sqlite/migrations/runner.h"

#include <algorithm>
#include <optional>
#include <string>

#include "common/time.h"
#include "db/sqlite/error.h"

namespace db::migrations {
namespace {

using common::Error;

// The leading digits of an id as a number; nullopt when it has none.
// Versions too long for 64 bits compare by their digits (leading zeros
// dropped), which orders them as numbers.
std::optional<std::string_view> Version(std::string_view id) {
  size_t n = 0;
  while (n < id.size() && id[n] >= '0' && id[n] <= '9') ++n;
  if (n == 0) return std::nullopt;
  std::string_view digits = id.substr(0, n);
  // "007" gives "7"; all zeros find no other digit and give "0". The result is a view into id, so
  // it must not outlive that text.
  size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view("0") : digits.substr(first);
}

// Compares two versions given as digits without leading zeros.
int CompareVersions(std::string_view a, std::string_view b) {
  // Without leading zeros the longer number is the larger one: "10" is above "9" although it sorts
  // lower as text.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

// "<error> handling <id>", keeping SQLite's result code when there is one.
Error Handling(const Error& err, const std::string& id) {
  std::string text = err.Message() + " handling " + id;
  if (int code = sqlite::ResultCode(err)) {
    return Error::Make<sqlite::SqliteError>(code, std::move(text));
  }
  return Error::New(std::move(text));
}

Error Apply(sqlite::Database* db, const Migration& m) {
  // A return before Commit leaves tx to undo the statements run so far.
  sqlite::Transaction tx(db);
  if (Error err = tx.Begin()) return Handling(err, m.id);
  for (const std::string& sql : m.up) {
    if (Error err = db->Exec(sql)) return Handling(err, m.id);
  }
  sqlite::Statement insert;
  Error err = db->Prepare("INSERT INTO " + std::string(kBookkeepingTable) +
                              " (id, applied_at) VALUES (:id, :applied_at)",
                          &insert);
  // Each step runs only while err is empty, so the first failure is the one reported.
  if (!err) err = insert.BindText(insert.ParameterIndex("id"), m.id);
  if (!err) {
    err = insert.BindText(insert.ParameterIndex("applied_at"),
                          common::FormatDb(common::Time::NowLocal()));
  }
  if (!err) err = insert.Exec();
  if (!err) err = tx.Commit();
  if (err) return Handling(err, m.id);
  return {};
}

}  // namespace

bool IdLess(std::string_view a, std::string_view b) {
  std::optional<std::string_view> va = Version(a);
  std::optional<std::string_view> vb = Version(b);
  if (va && vb) {
    int c = CompareVersions(*va, *vb);
    if (c != 0) return c < 0;
  } else if (va || vb) {
    // Exactly one id has a version here, and that one comes first.
    return va.has_value();
  }
  // Equal versions land here too: "1" sorts before "1a".
  return a < b;
}

Error Run(sqlite::Database* db, const std::vector<Migration>& known, int* applied) {
  if (applied != nullptr) *applied = 0;
  const std::string table(kBookkeepingTable);
  // This runs outside the migrations' transactions, so the table stays even when the first
  // migration fails.
  if (Error err = db->Exec("CREATE TABLE IF NOT EXISTS " + table +
                           " (id varchar(255) not null primary key, applied_at datetime)")) {
    return err;
  }

  std::vector<std::string> stored;
  {
    sqlite::Statement select;
    if (Error err = db->Prepare("SELECT id FROM " + table, &select)) return err;
    Error err = select.ForEach([&](const sqlite::Row& row) {
      stored.emplace_back(row.Text(0));
      return Error();
    });
    if (err) return err;
  }
  std::sort(stored.begin(), stored.end(), IdLess);

  std::vector<const Migration*> ordered;
  for (const Migration& m : known) ordered.push_back(&m);
  std::sort(ordered.begin(), ordered.end(),
            [](const Migration* a, const Migration* b) { return IdLess(a->id, b->id); });

  auto is_stored = [&](const std::string& id) {
    return std::find(stored.begin(), stored.end(), id) != stored.end();
  };
  for (const std::string& id : stored) {
    bool is_known =
        std::any_of(known.begin(), known.end(), [&](const Migration& m) { return m.id == id; });
    if (!is_known) {
      return Error::New("Unable to create migration plan because of " + id +
                        ": unknown migration in database");
    }
  }

  std::vector<const Migration*> plan;
  // An empty list has no highest id to compare with.
  if (stored.empty()) {
    plan = ordered;
  } else {
    // With 1 and 3 stored and 1 to 4 known, the first loop adds 2 and the second adds 4.
    const std::string& highest = stored.back();
    for (const Migration* m : ordered) {
      if (!is_stored(m->id) && IdLess(m->id, highest)) plan.push_back(m);
    }
    for (const Migration* m : ordered) {
      if (IdLess(highest, m->id)) plan.push_back(m);
    }
  }

  for (const Migration* m : plan) {
    if (Error err = Apply(db, *m)) return err;
    // Counted after the commit, so the number is right even when a later migration fails.
    if (applied != nullptr) ++*applied;
  }
  return {};
}

}  // namespace db::migrations
