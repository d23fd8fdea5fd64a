// The PostgreSQL summary tables as the fold engine (summary/fold.h) reads
// and writes them through one connection: the layout of store.db's, shared
// by every scostat process on the database.
//
// Ids come from one sequence per table but commit out of order across
// connections: Settled takes a brief SHARE lock on the table, which waits
// for the writes in flight (later ones take larger ids). A fold locks the
// bookkeeping row (FOR UPDATE SKIP LOCKED), so processes never fold the
// same rows; one that finds it locked moves on. The bookkeeping is read
// from the database every time, as other processes fold too.
//
// Thread safety: used by the thread that made it, on its connection.
#pragma once

#include "db/postgres/pq.h"
#include "db/summary/fold.h"

namespace db::pg {

class PgFold final : public summary::FoldStore {
 public:
  explicit PgFold(Connection* conn) : conn_(conn) {}

  const logger::Logger& Log() const override;
  common::Error Transact(const std::function<common::Error()>& body) override;
  common::Error SummaryTables(std::vector<std::string>* out) override;
  common::Error Drop(const std::string& table) override;
  common::Error Create() override;
  common::Error Load(summary::Source s, Lock lock, summary::Book* out, bool* mine) override;
  common::Error Counted(summary::Source s, int64_t upto, std::optional<Count>* out) override;
  common::Error Reset(summary::Source s) override;
  common::Error Holds(summary::Source s, int64_t cashid, int64_t upto, bool* out) override;
  common::Error Settled(summary::Source s, int64_t* upto, bool* settled) override;
  common::Error Read(summary::Source s, int64_t after, int64_t upto, int64_t limit,
                     const RowFunc& on_row) override;
  common::Error Write(summary::Source s, const summary::Delta& delta, int64_t watermark) override;
  common::Error ReadTerminal(summary::Source s, int64_t cashid, int64_t upto,
                             const RowFunc& on_row) override;
  common::Error ReadOthers(summary::Source s, int64_t cashid, int64_t upto, const std::string& from,
                           const std::string& to, const RowFunc& on_row) override;
  common::Error ReadSummaries(summary::Source s, const std::vector<summary::Key>& keys,
                              std::vector<std::optional<summary::Accum>>* out) override;
  common::Error Replace(summary::Source s, const std::map<summary::Key, summary::Accum>& rows,
                        const summary::Pending& unfolded, int64_t watermark) override;
  common::Error ReadFiner(summary::Source s, const summary::Key& parent, int level,
                          const FinerFunc& on_row) override;
  common::Error LastOther(summary::Source s, int64_t cashid, int64_t upto, int64_t* out) override;
  common::Error ReadRetired(summary::Source s, const std::string& before, int64_t upto, int64_t limit,
                            const RowFunc& on_row) override;
  common::Error Remove(summary::Source s, const std::vector<int64_t>& ids, int64_t* max_id) override;

 private:
  // Copies the lines (CopyLine's) into the source's staging table, in the
  // open transaction.
  common::Error stage(const summary::SourceDef& d, const std::string& data);

  Connection* conn_;
};

}  // namespace db::pg
