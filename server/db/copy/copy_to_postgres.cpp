/*
 * Copies the tables of a SQLite file into a PostgreSQL database in batches, and can continue after
 * an interruption. Run opens both sides and takes a lock, then reads how far each table got,
 * counts the rest and copies the tables one after another. The last id written for each table is
 * its mark, kept in scostat_copy in the target: a batch reads the ids above the mark and then
 * moves it. The id sequences are raised only once no table is left unfinished.
 */
#include "db/copy/copy_to_postgres.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "common/time.h"
#include "db/postgres/batch.h"
#include "db/sqlite/database.h"
#include "db/sqlite/open.h"
#include "db/storage.h"

namespace db::pg {
namespace {

using common::Error;

// The advisory lock key of a copy ("scocopy" in ASCII).
constexpr int64_t kCopyLock = 0x73636f636f7079;

// The first batch of a table inserts its mark and later ones overwrite it, so each table has one
// row. The statement is built once, on first use.
const Statement& MarkSave() {
  static const Statement st = Statement::Of(
      "INSERT INTO scostat_copy (name, last_id) VALUES (:name, :last_id) "
      "ON CONFLICT (name) DO UPDATE SET last_id = EXCLUDED.last_id");
  return st;
}

// A value of store.db as the target takes it (see the header).
Param Carried(const sqlite::Row& row, int c, ColumnKind kind) {
  switch (row.Type(c)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_INTEGER:
      // A date stored as an integer is turned into the text form of dates; integers in other
      // columns pass as decimal text.
      if (kind == ColumnKind::kDate) return common::FormatDb(common::FromDbInteger(row.Int64(c)));
      return std::to_string(row.Int64(c));
    case SQLITE_FLOAT:
      // SQLite's own conversion, as the SQLite storage reads such a value.
      if (kind == ColumnKind::kInteger) return std::to_string(row.Int64(c));
      return std::string(row.Text(c));
    default:
      return std::string(row.Text(c));
  }
}

// The columns of t as store.db names them, and where they are read from:
// a session's length comes from the session_duration view.
std::string SourceSelect(const Table& t) {
  // The first column of a table is taken as its id. Reading the ids above ?1 in ascending order,
  // at most ?2 of them, lets the next batch start where the last one ended.
  std::string cols;
  for (const Column& c : t.columns) {
    if (!cols.empty()) cols += ", ";
    cols += '"' + std::string(c.name) + '"';
  }
  const std::string from = t.name == "session" ? "session_duration" : std::string(t.name);
  const std::string id(t.columns.front().name);
  return "SELECT " + cols + " FROM " + from + " WHERE " + id + " > ?1 ORDER BY " + id + " LIMIT ?2";
}

// Holds references to the options and the progress function, so both must outlive it. Its methods
// rely on the order in which Run calls them.
class Copier {
 public:
  Copier(const CopyOptions& options, const CopyProgressFunc& progress)
      : options_(options), progress_(progress) {}

  Error Run(const std::string& path, const std::string& url);

 private:
  Error openSource(const std::string& path);
  Error openTarget(const std::string& url);
  Error readMarks();
  Error countRows();
  // Copies the rest of t; *stopped when the batch limit was reached.
  Error copyTable(const Table& t, bool* stopped);
  Error keepIdHighs();
  void report(const Table& t) const {
    if (progress_) progress_({t.name, table_done_, table_total_, done_, total_});
  }

  const CopyOptions& options_;
  const CopyProgressFunc& progress_;
  std::unique_ptr<sqlite::Database> src_;
  std::unique_ptr<Connection> dst_;
  std::map<std::string, int64_t, std::less<>> marks_;  // table -> last id written
  std::map<std::string, int64_t, std::less<>> left_;   // table -> rows to write
  int64_t table_done_ = 0, table_total_ = 0, done_ = 0, total_ = 0, batches_ = 0;
};

Error Copier::openSource(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return Error::New(fmt::format("файл {} не найден", path));
  }
  std::unique_ptr<Storage> migrated;
  // The file is opened as a Storage and closed again before the copier opens its own connection.
  // If that fails, the second opening is skipped and the error is reported below.
  Error err = NewSqlite3(path, &migrated);
  migrated.reset();
  if (!err) err = sqlite::Database::Open(path, &src_);
  if (err) return Error::New(fmt::format("не удалось открыть {}: {}", path, err.Message()));
  return {};
}

Error Copier::openTarget(const std::string& url) {
  if (Error err = OpenForBatches(url, &dst_)) return err;
  bool locked = false;
  // The call returns at once instead of waiting for the lock. The lock belongs to the database
  // session, so it lasts as long as dst_ stays connected and needs no explicit release.
  Error err = dst_->Query(Statement::Of("SELECT pg_try_advisory_lock(:key)"),
                          {std::to_string(kCopyLock)}, [&](const Row& row) {
                            locked = row.Text(0) == "t";
                            return Error();
                          });
  if (!err && !locked) {
    return Error::New("в эту базу PostgreSQL уже идёт копирование другим процессом");
  }
  if (!err) {
    err = dst_->Exec(
        "CREATE TABLE IF NOT EXISTS scostat_copy (name text PRIMARY KEY, last_id bigint NOT NULL)");
  }
  return err;
}

Error Copier::readMarks() {
  // A table with a mark is continued from there. One without a mark must be empty, and then starts
  // at 0.
  Error err =
      dst_->Query(Statement::Of("SELECT name, last_id FROM scostat_copy"), {}, [&](const Row& row) {
        marks_[std::string(row.Text(0))] = std::stoll(std::string(row.Text(1)));
        return Error();
      });
  for (const Table& t : BatchTables()) {
    if (err || marks_.count(t.name) != 0) continue;
    // Ids of rows the copy did not write would clash with the copied ones.
    bool taken = false;
    err = HasRows(dst_.get(), t, &taken);
    if (!err && taken) {
      return Error::New(fmt::format(
          "таблица {} в базе PostgreSQL уже содержит строки, записанные не копированием: "
          "копировать можно только в пустую базу",
          t.name));
    }
    marks_[std::string(t.name)] = 0;
  }
  return err;
}

Error Copier::countRows() {
  // Counts only rows above the mark, so the totals of a continued copy cover what is left and not
  // the whole file.
  for (const Table& t : BatchTables()) {
    const std::string id(t.columns.front().name);
    sqlite::Statement st;
    Error err = src_->Prepare(
        "SELECT count(*) FROM " + std::string(t.name) + " WHERE " + id + " > ?1", &st);
    if (!err) err = st.BindInt64(1, marks_.find(t.name)->second);
    bool found = false;
    if (!err) {
      err = st.QueryRow(
          [&](const sqlite::Row& row) {
            left_[std::string(t.name)] = row.Int64(0);
            total_ += row.Int64(0);
            return Error();
          },
          &found);
    }
    if (err) return Error::New(fmt::format("таблица {} в store.db: {}", t.name, err.Message()));
  }
  return {};
}

Error Copier::copyTable(const Table& t, bool* stopped) {
  // A reference into marks_, so moving it also updates the map. readMarks has given every table an
  // entry, which is why the result of find is not checked.
  int64_t& mark = marks_.find(t.name)->second;
  table_done_ = 0;
  table_total_ = left_.find(t.name)->second;
  report(t);
  sqlite::Statement st;
  Error err = src_->Prepare(SourceSelect(t), &st);
  BatchWriter out(dst_.get());
  std::vector<Param> values(t.columns.size());
  while (!err) {
    st.Reset();
    err = st.BindInt64(1, mark);
    if (!err) err = st.BindInt64(2, options_.batch_rows);
    int64_t last = mark;
    if (!err) {
      err = st.ForEach([&](const sqlite::Row& row) {
        for (size_t c = 0; c < t.columns.size(); ++c) {
          values[c] = Carried(row, static_cast<int>(c), t.columns[c].kind);
        }
        // Rows come in ascending order of id, so after the loop this is the highest id of the
        // batch.
        last = row.Int64(0);
        out.Add(t, values);
        return Error();
      });
    }
    // An empty batch means the table is finished. With batches of 1000 and ids 1 to 2500, three
    // batches are written and the fourth read finds nothing.
    if (err || out.rows() == 0) break;
    const int64_t rows = out.rows();
    err = out.Flush([&] {
      return dst_->Query(MarkSave(), {std::string(t.name), std::to_string(last)});
    });
    if (err) break;
    // The mark in memory moves only after a successful Flush, so it never runs ahead of what was
    // written.
    mark = last;
    table_done_ += rows;
    done_ += rows;
    report(t);
    // The batches are counted across all tables, so the limit holds for the whole run; 0 means no
    // limit.
    if (options_.max_batches > 0 && ++batches_ >= options_.max_batches) {
      *stopped = true;
      break;
    }
  }
  if (err) return Error::New(fmt::format("таблица {}: {}", t.name, err.Message()));
  return {};
}

Error Copier::Run(const std::string& path, const std::string& url) {
  Error err = openSource(path);
  if (!err) err = openTarget(url);
  if (!err) err = readMarks();
  if (!err) err = countRows();
  bool stopped = false;
  for (const Table& t : BatchTables()) {
    if (err || stopped) break;
    err = copyTable(t, &stopped);
  }
  // A run stopped by the batch limit leaves the sequences alone; the run that finishes the tables
  // raises them.
  if (!err && !stopped) err = AdvanceSequences(dst_.get());
  if (!err && !stopped) err = keepIdHighs();
  return err;
}

// The file keeps the highest terminal and store ids it ever gave (a removed
// terminal's among them); the sequences go past them as well, so that the
// database never gives such an id again.
Error Copier::keepIdHighs() {
  sqlite::Statement st;
  std::vector<std::pair<std::string, int64_t>> highs;
  Error err = src_->Prepare("SELECT name, high FROM id_high", &st);
  if (!err) {
    err = st.ForEach([&](const sqlite::Row& row) {
      highs.emplace_back(std::string(row.Text(0)), row.Int64(1));
      return Error();
    });
  }
  // Only ever raises a sequence. With a high of 57 and a sequence at 40 it is set to 57, and the
  // next id is 58; at 60 the WHERE leaves no row and nothing is set. An unused sequence has no
  // last value and counts as 0.
  const Statement raise = Statement::Of(
      "SELECT setval(seq, CAST(:high AS bigint)) FROM (SELECT pg_get_serial_sequence(:table, "
      ":id)::regclass AS seq) s WHERE CAST(:high AS bigint) > "
      "COALESCE(pg_sequence_last_value(seq), 0)");
  for (const auto& [table, high] : highs) {
    if (err) break;
    const char* id = table == "cash" ? "cashid" : "storeid";
    err = dst_->Query(raise, {std::to_string(high), table, id});
  }
  if (err) return Error::New(fmt::format("таблица id_high: {}", err.Message()));
  return {};
}

}  // namespace

Error CopyFromSqlite(const std::string& path, const std::string& url, const CopyOptions& options,
                     const CopyProgressFunc& progress) {
  // The Copier is a temporary, so both connections, and the lock with them, are given up when the
  // call ends.
  return Copier(options, progress).Run(path, url);
}

}  // namespace db::pg
