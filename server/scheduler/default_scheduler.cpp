#include "scheduler/default_scheduler.h"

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
    wake_.wait(lock, [this] { return workers_ == 0; });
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
    direct = started_ && !busy_ && !claimed_ && waiting_.empty();
    if (direct) {
      t->Trace("Запуск напрямую");
      t->TryStart();  // nobody else knows the task yet: always succeeds
      claimed_ = t;
    } else {
      t->Trace("Добавлено в очередь");
      waiting_[priority].push_back(t);
    }
  }
  // A busy worker takes the next task by itself when it is done.
  if (direct) wake_.notify_all();
  return t;
}

void DefaultScheduler::Start() {
  std::lock_guard lock(mu_);
  if (started_) return;
  started_ = true;
  ++workers_;
  worker_ = std::thread(&DefaultScheduler::Work, this, generation_);
}

void DefaultScheduler::Stop() {
  std::thread worker;
  {
    std::lock_guard lock(mu_);
    if (!started_) return;
    started_ = false;
    ++generation_;
    worker = std::move(worker_);
  }
  wake_.notify_all();
  if (worker.get_id() == std::this_thread::get_id()) {
    worker.detach();  // this very thread; it ends once the running task returns
  } else {
    worker.join();
  }
}

std::map<int, size_t> DefaultScheduler::Waiting() const {
  std::map<int, size_t> depths;
  std::lock_guard lock(mu_);
  for (const auto& [priority, tasks] : waiting_) depths[priority] = tasks.size();
  return depths;
}

bool DefaultScheduler::Ready() const { return !busy_ && (claimed_ || !waiting_.empty()); }

void DefaultScheduler::Work(uint64_t generation) {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return generation_ != generation || Ready(); });
    std::shared_ptr<DefaultTask> t;
    if (claimed_ && !busy_) {
      // Already started by its submission: it runs even when a Stop came in
      // meanwhile.
      t = std::move(claimed_);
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
    busy_ = true;
    lock.unlock();
    const auto started = std::chrono::steady_clock::now();
    Value value = t->Run();
    if (watch_) {
      watch_(TaskTimes{t->priority(), started - t->submitted(),
                       std::chrono::steady_clock::now() - started});
    }
    lock.lock();
    // The slot is free before the submitter learns of the result: what it
    // submits next finds the scheduler idle.
    busy_ = false;
    // A worker of a newer generation may be waiting for the slot.
    if (generation_ != generation) wake_.notify_all();
    lock.unlock();
    t->Finish(std::move(value));
    t.reset();
    lock.lock();
  }
  --workers_;
  wake_.notify_all();
}

}  // namespace scheduler
