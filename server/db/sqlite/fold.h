// store.db's summary tables as the fold engine (fold.h) reads and writes
// them, through the storage's one connection.
//
// Nothing else writes the bookkeeping on this connection, so it is kept in
// memory: read from the file when unknown (at the opening, after a failed
// transaction), following this store's writes and the stored records'
// ids (Stored). Another connection's commits are the owner's to notice
// (PRAGMA data_version) and to have checked again.
//
// Thread safety: used on its connection from one task at a time.
#pragma once

#include <array>
#include <optional>

#include "db/sqlite/database.h"
#include "db/sqlite/statement.h"
#include "db/summary/fold.h"

namespace db::summary {

class SqliteFold final : public FoldStore {
 public:
  // db must outlive the store; its statements are prepared by Create.
  explicit SqliteFold(sqlite::Database* db) : db_(db) {}

  // A record of the source was stored with this row id (the transaction
  // has committed).
  void Stored(Source s, int64_t id);
  // The bookkeeping as last read or written (zero when unknown).
  Book Known(Source s) const;

  const logger::Logger& Log() const override;
  common::Error Transact(const std::function<common::Error()>& body) override;
  common::Error SummaryTables(std::vector<std::string>* out) override;
  common::Error Drop(const std::string& table) override;
  common::Error Create() override;
  common::Error Load(Source s, Lock lock, Book* out, bool* mine) override;
  common::Error Counted(Source s, int64_t upto, std::optional<Count>* out) override;
  common::Error Reset(Source s) override;
  common::Error Holds(Source s, int64_t cashid, int64_t upto, bool* out) override;
  common::Error Settled(Source s, int64_t* upto, bool* settled) override;
  common::Error Read(Source s, int64_t after, int64_t upto, int64_t limit,
                     const RowFunc& on_row) override;
  common::Error Write(Source s, const Delta& delta, int64_t watermark) override;
  common::Error ReadTerminal(Source s, int64_t cashid, int64_t upto,
                             const RowFunc& on_row) override;
  common::Error ReadOthers(Source s, int64_t cashid, int64_t upto, const std::string& from,
                           const std::string& to, const RowFunc& on_row) override;
  common::Error ReadSummaries(Source s, const std::vector<Key>& keys,
                              std::vector<std::optional<Accum>>* out) override;
  common::Error Replace(Source s, const std::map<Key, Accum>& rows, const Pending& unfolded,
                        int64_t watermark) override;
  common::Error ReadFiner(Source s, const Key& parent, int level, const FinerFunc& on_row) override;
  common::Error LastOther(Source s, int64_t cashid, int64_t upto, int64_t* out) override;
  // fold_retire.cpp
  common::Error ReadRetired(Source s, const std::string& before, int64_t upto, int64_t limit,
                            const RowFunc& on_row) override;
  common::Error Remove(Source s, const std::vector<int64_t>& ids, int64_t* max_id) override;

 private:
  struct Statements {
    sqlite::Statement load;          // the bookkeeping row and the largest id
    sqlite::Statement settled;       // the largest id
    sqlite::Statement read;          // rows after an id, in id order
    sqlite::Statement upsert;        // one summary row
    sqlite::Statement upsert_batch;  // kUpsertBatch summary rows
  };
  static constexpr size_t kUpsertBatch = 64;

  // Runs st's rows through on_row until it returns false.
  static common::Error Rows(sqlite::Statement* st, const RowFunc& on_row);

  sqlite::Database* db_;
  std::array<Statements, kSources> statements_;
  sqlite::Statement save_;
  std::array<std::optional<Book>, kSources> books_;
};

}  // namespace db::summary
