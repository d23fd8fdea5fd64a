/*
 * Runs queued records through a repeating cycle: Add queues an entry, Schedule submits a task,
 * Write stores a batch from the front of the queue, and Complete reports the outcomes and
 * schedules again while entries remain. task_pending_ stays set for the whole cycle, so Write
 * never overlaps itself and can use per_record_ without the lock.
 */
#include "stats/group_writer.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <utility>

#include "scheduler/typed.h"

namespace stats {

void GroupWriter::Add(db::Record record, Done done) {
  bool schedule = false;
  {
    std::lock_guard lock(mu_);
    queue_.push_back(Entry{std::move(record), std::move(done)});
    // Only the Add that flips the flag from false submits a task; a record added later is found by
    // Write or by the check in Complete.
    schedule = !std::exchange(task_pending_, true);
  }
  if (schedule) Schedule();
}

void GroupWriter::SetOnStored(OnStored f) {
  std::lock_guard lock(mu_);
  on_stored_ = std::move(f);
}

size_t GroupWriter::Queued() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

GroupWriter::StoredCounts GroupWriter::Stored() const {
  StoredCounts counts{};
  for (size_t i = 0; i < counts.size(); ++i) counts[i] = stored_[i].load(std::memory_order_relaxed);
  return counts;
}

void GroupWriter::Schedule() {
  // Both callbacks hold self, keeping the writer alive until Complete; the writer must therefore
  // be owned by a shared_ptr.
  std::shared_ptr<GroupWriter> self = shared_from_this();
  // The group lives beside the task, so that a task that never ran to its
  // end still completes whatever it had taken.
  auto group = std::make_shared<Group>();
  scheduler::Submit(scheduler_, scheduler::kPriorityLow, [self, group] {
    return self->Write(group.get());
  }).Then([self, group](std::optional<std::vector<common::Error>> errs) {
    self->Complete(*group, errs ? &*errs : nullptr);
  });
}

std::vector<common::Error> GroupWriter::Write(Group* group) {
  size_t limit = kMaxGroup;
  // Zero means nothing is measured yet. At 20 us per record the budget gives 250 records; above 5
  // ms the quotient is 0 and is raised to 1, so the queue still advances.
  if (per_record_ > 0) {
    limit = std::clamp<size_t>(static_cast<size_t>(kGroupBudget / per_record_), 1, kMaxGroup);
  }
  OnStored on_stored;
  {
    std::lock_guard lock(mu_);
    on_stored = on_stored_;
    size_t n = std::min(limit, queue_.size());
    group->reserve(n);
    for (size_t i = 0; i < n; ++i) {
      group->push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
  }
  std::vector<db::Record> records;
  records.reserve(group->size());
  // Only the record is moved out; done stays in the group for Complete.
  for (Entry& e : *group) records.push_back(std::move(e.record));

  auto begin = std::chrono::steady_clock::now();
  std::vector<common::Error> errs;
  storage_->RecordsAdd(std::span<db::Record>(records), &errs);
  common::Duration took =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin)
          .count();
  for (size_t i = 0; i < records.size() && i < errs.size(); ++i) {
    if (!errs[i]) stored_[records[i].index()].fetch_add(1, std::memory_order_relaxed);
  }
  if (on_stored) on_stored(records, errs);
  if (!records.empty()) {
    common::Duration cost = std::max<common::Duration>(1, took / std::ssize(records));
    // A moving average: one slow commit (a checkpoint) does not shrink the
    // groups for long.
    per_record_ = per_record_ == 0 ? cost : (per_record_ * 3 + cost) / 4;
  }
  return errs;
}

void GroupWriter::Complete(Group& group, const std::vector<common::Error>* errs) {
  for (size_t i = 0; i < group.size(); ++i) {
    // A record without an outcome of its own gets ErrGroupFailed.
    group[i].done(errs != nullptr && i < errs->size() ? (*errs)[i] : ErrGroupFailed);
  }
  bool again = false;
  {
    std::lock_guard lock(mu_);
    again = task_pending_ = !queue_.empty();
  }
  if (again) Schedule();
}

}  // namespace stats
