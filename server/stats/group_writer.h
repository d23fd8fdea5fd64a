// Group commit of collected records. Streams hand their received records
// to one GroupWriter; a single low-priority storage task at a time (also
// when the scheduler has several workers: the measured cost per record is
// the task's alone) takes what is queued when a worker gets to it and
// stores it in one transaction (Storage::RecordsAdd), so thousands of
// terminals share each commit. Nothing waits to fill a group: a lone
// record is written as soon as a worker is free. A group is bounded in
// records and, through the measured cost per record, in time, so that
// queued REST work waits no longer than one group. Each record's
// completion runs only after its group's commit.
//
// Thread safety: Add may be called from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <variant>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "db/storage.h"
#include "scheduler/scheduler.h"

namespace stats {

// A group's records were never stored: its task did not run to its end.
inline const common::Error ErrGroupFailed =
    common::Error::New("Запись группы данных касс не выполнена");

class GroupWriter : public std::enable_shared_from_this<GroupWriter> {
 public:
  // Runs once with the record's outcome: no error when it is committed.
  using Done = std::function<void(common::Error)>;

  // At most this many records in one group...
  static constexpr size_t kMaxGroup = 1000;
  // ...and about this long to write them, judged by the last groups.
  static constexpr common::Duration kGroupBudget = 5 * common::kMillisecond;

  GroupWriter(scheduler::Scheduler& scheduler, db::Storage* storage)
      : scheduler_(scheduler), storage_(storage) {}

  // Queues the record. done runs on a scheduler's worker thread after the
  // commit and must not block. Never blocks.
  void Add(db::Record record, Done done);
  // What runs inside each group's task after its commit, with the group's
  // records and their outcomes (no error: stored), before their
  // completions. Set before the first record is added; must not block.
  using OnStored =
      std::function<void(std::span<const db::Record>, const std::vector<common::Error>&)>;
  void SetOnStored(OnStored f);
  // Records queued and not yet taken into a group.
  size_t Queued() const;
  // Records committed so far, by the index of their kind in db::Record.
  using StoredCounts = std::array<uint64_t, std::variant_size_v<db::Record>>;
  StoredCounts Stored() const;

 private:
  struct Entry {
    db::Record record;
    Done done;
  };
  using Group = std::vector<Entry>;

  // Submits the task that writes the next group; called by whoever set
  // task_pending_.
  void Schedule();
  // Inside the task: takes the next group from the queue and stores it.
  std::vector<common::Error> Write(Group* group);
  // After the task: completes the group and schedules the next one.
  void Complete(Group& group, const std::vector<common::Error>* errs);

  scheduler::Scheduler& scheduler_;
  db::Storage* const storage_;

  mutable std::mutex mu_;
  std::deque<Entry> queue_;    // guarded by mu_
  bool task_pending_ = false;  // guarded by mu_: a group task is submitted or running
  OnStored on_stored_;         // guarded by mu_
  // Measured cost of one record in the recent groups; only the task touches it.
  common::Duration per_record_ = 0;
  std::array<std::atomic<uint64_t>, std::variant_size_v<db::Record>> stored_{};
};

}  // namespace stats
