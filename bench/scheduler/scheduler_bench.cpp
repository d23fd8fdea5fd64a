// Round trips per second through the scheduler: each submitting thread
// submits an empty task and waits for its result, over and over. The same
// run measures a bare hand-off (one mutex, one condition variable, one
// worker thread) as the physical limit, and prints the ratio.
//
// Usage: scheduler_bench [seconds per measurement, default 1]
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "logger/logger.h"
#include "scheduler/scheduler.h"

namespace {

using Clock = std::chrono::steady_clock;

// The simplest hand-off of a function to one worker thread and back.
class BareWorker {
 public:
  BareWorker() : thread_([this] { Work(); }) {}
  ~BareWorker() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  void RoundTrip(const std::function<void()>& fn) {
    Job job(fn);
    {
      std::lock_guard lock(mu_);
      queue_.push_back(&job);
    }
    wake_.notify_one();
    std::unique_lock lock(job.mu);
    job.finished.wait(lock, [&] { return job.done; });
  }

 private:
  struct Job {
    explicit Job(const std::function<void()>& f) : fn(&f) {}
    const std::function<void()>* fn;
    std::mutex mu;
    bool done = false;  // guarded by mu
    std::condition_variable finished;
  };

  void Work() {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      Job* job = queue_.front();
      queue_.pop_front();
      lock.unlock();
      (*job->fn)();
      {
        // Notified under the job's lock: once done is seen, the job is gone.
        std::lock_guard job_lock(job->mu);
        job->done = true;
        job->finished.notify_one();
      }
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Job*> queue_;
  bool stop_ = false;
  std::thread thread_;
};

// Runs `trip` on `threads` threads for `duration`; returns round trips per second.
double Measure(int threads, std::chrono::duration<double> duration,
               const std::function<void()>& trip) {
  std::atomic<bool> stop{false};
  std::atomic<long> total{0};
  std::latch ready(threads + 1);
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&] {
      ready.arrive_and_wait();
      long n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        trip();
        ++n;
      }
      total.fetch_add(n);
    });
  }
  ready.arrive_and_wait();
  const auto start = Clock::now();
  std::this_thread::sleep_for(duration);
  stop = true;
  for (auto& t : pool) t.join();
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  return static_cast<double>(total.load()) / elapsed.count();
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  const std::chrono::duration<double> duration(seconds > 0 ? seconds : 1.0);

  // Trace lines are off, as in production: the check costs one comparison.
  auto sched = scheduler::NewDefault(logger::Logger("Scheduler", logger::Level::kInfo, {}));
  sched->Start();
  BareWorker bare;
  const std::function<void()> empty = [] {};

  std::printf("%-9s %18s %18s %8s\n", "threads", "scheduler (rt/s)", "bare (rt/s)", "ratio");
  for (int threads : {1, 4, 64}) {
    const double through_scheduler = Measure(threads, duration, [&] {
      sched->RunWithPriority(scheduler::kPriorityHigh, []() -> scheduler::Value { return {}; })
          ->Await();
    });
    const double through_bare = Measure(threads, duration, [&] { bare.RoundTrip(empty); });
    std::printf("%-9d %18.0f %18.0f %8.2f\n", threads, through_scheduler, through_bare,
                through_scheduler / through_bare);
  }
  return 0;
}
