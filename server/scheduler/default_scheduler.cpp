#include "scheduler/default_scheduler.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace scheduler {

DefaultScheduler::DefaultScheduler(logger::Logger log)
    : log_(std::make_shared<const logger::Logger>(std::move(log))) {}

DefaultScheduler::~DefaultScheduler() {
  Stop();
  decltype(waiting_) waiting;
  {
    // A worker left behind by a Stop from one of its tasks still uses this.
    std::unique_lock lock(mu_);
    wake_.wait(lock, [this] { return alive_ == 0; });
    waiting.swap(waiting_);
  }
  // Nothing will ever run them: release their waiters.
  for (auto& [priority, tasks] : waiting) {
    for (auto& t : tasks) t->Cancel();
  }
}

std::shared_ptr<Future> DefaultScheduler::RunWithPriority(int priority, Task task) {
  auto t = std::make_shared<DefaultTask>(priority, std::move(task), log_);
  bool direct = false;
  {
    std::lock_guard lock(mu_);
    // Logged under the lock, so that the lines keep the order of the events.
    // A worker is idle: one neither running a task nor about to take a
    // claimed one.
    direct = started_ && running_ + claimed_.size() < size_ && waiting_.empty();
    if (direct) {
      t->Trace("Запуск напрямую");
      t->TryStart();  // nobody else knows the task yet: always succeeds
      claimed_.push_back(t);
    } else {
      t->Trace("Добавлено в очередь");
      waiting_[priority].push_back(t);
    }
  }
  // Every waiting worker can take it (only the destructor waits on wake_
  // for something else, and it waits after Stop, when nothing is claimed
  // directly), so one is woken; busy workers take the next task by
  // themselves when they are done.
  if (direct) wake_.notify_one();
  return t;
}

void DefaultScheduler::SetWorkers(size_t n) {
  std::lock_guard lock(mu_);
  size_ = std::max<size_t>(1, n);
}

void DefaultScheduler::Start() {
  std::lock_guard lock(mu_);
  if (started_) return;
  started_ = true;
  for (size_t i = 0; i < size_; ++i) {
    ++alive_;
    workers_.emplace_back(&DefaultScheduler::Work, this, generation_);
  }
}

void DefaultScheduler::Stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    if (!started_) return;
    started_ = false;
    ++generation_;
    workers.swap(workers_);
  }
  wake_.notify_all();
  for (std::thread& worker : workers) {
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();  // this very thread; it ends once the running task returns
    } else {
      worker.join();
    }
  }
}

std::map<int, size_t> DefaultScheduler::Waiting() const {
  std::map<int, size_t> depths;
  std::lock_guard lock(mu_);
  for (const auto& [priority, tasks] : waiting_) depths[priority] = tasks.size();
  return depths;
}

bool DefaultScheduler::Ready() const {
  return running_ < size_ && (!claimed_.empty() || !waiting_.empty());
}

void DefaultScheduler::Work(uint64_t generation) {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return generation_ != generation || Ready(); });
    std::shared_ptr<DefaultTask> t;
    if (!claimed_.empty() && running_ < size_) {
      // Already started by its submission: it runs even when a Stop came in
      // meanwhile. Should every place be taken (by workers of an older
      // generation), the first of them to finish takes it.
      t = std::move(claimed_.front());
      claimed_.pop_front();
    } else if (generation_ != generation) {
      break;
    } else {
      auto head = waiting_.begin();
      t = std::move(head->second.front());
      head->second.pop_front();
      if (head->second.empty()) waiting_.erase(head);
      if (!t->TryStart()) {
        t->Trace("Отменена");
        continue;
      }
    }
    ++running_;
    lock.unlock();
    const auto started = std::chrono::steady_clock::now();
    Value value = t->Run();
    if (watch_) {
      watch_(TaskTimes{t->priority(), started - t->submitted(),
                       std::chrono::steady_clock::now() - started});
    }
    lock.lock();
    // The place is free before the submitter learns of the result: what it
    // submits next finds a worker idle.
    --running_;
    // A worker of a newer generation may be waiting for the place.
    if (generation_ != generation) wake_.notify_all();
    lock.unlock();
    t->Finish(std::move(value));
    t.reset();
    lock.lock();
  }
  --alive_;
  wake_.notify_all();
}

}  // namespace scheduler
