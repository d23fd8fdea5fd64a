// Helpers shared by the scheduler's tests: a scheduler that logs every
// trace line into a file of its own, and a task that holds a worker.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <latch>
#include <memory>
#include <string>
#include <vector>

#include "logger/logger.h"
#include "scheduler/scheduler.h"

namespace scheduler {

class SchedulerFixture : public ::testing::Test {
 protected:
  SchedulerFixture() {
    char path[] = "/tmp/scheduler_test_XXXXXX";
    log_fd_ = ::mkstemp(path);
    ::unlink(path);
    ::fcntl(log_fd_, F_SETFL, O_APPEND);
    UseWorkers(1);
  }
  ~SchedulerFixture() override {
    sched_.reset();
    ::close(log_fd_);
  }

  // Replaces the scheduler (not started yet) by one with n workers.
  void UseWorkers(size_t n) {
    sched_ = NewDefault(logger::Logger("Scheduler", logger::Level::kTrace, {{log_fd_, false}}), n);
  }

  // Everything the scheduler has logged so far.
  std::string Log() const {
    std::string out;
    char buf[65536];
    ssize_t n;
    for (off_t at = 0; (n = ::pread(log_fd_, buf, sizeof buf, at)) > 0; at += n) {
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  // The task's identity in the log: its address in decimal.
  static std::string Id(const std::shared_ptr<Future>& f) {
    return std::to_string(reinterpret_cast<uintptr_t>(f.get()));
  }

  // The events logged for one task, in order.
  std::vector<std::string> EventsOf(const std::shared_ptr<Future>& f) const {
    const std::string key = "Задача " + Id(f) + " (pri=";
    std::vector<std::string> events;
    const std::string log = Log();
    for (size_t at = 0, nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1) {
      const std::string line = log.substr(at, nl - at);
      const size_t k = line.find(key);
      if (k == std::string::npos) continue;
      events.push_back(line.substr(line.find("): ", k) + 3));
    }
    return events;
  }

  // Submits a task that appends name to *order when it runs; its value is
  // name.
  std::shared_ptr<Future> SubmitNamed(int priority, std::string name,
                                      std::vector<std::string>* order) {
    return sched_->RunWithPriority(priority, [order, name]() -> Value {
      order->push_back(name);
      return name;
    });
  }

  // Submits a task that keeps a worker busy until `release` opens, and
  // returns once it runs. Its value is 42.
  std::shared_ptr<Future> Block(std::latch& release, int priority = kPriorityLow) {
    auto entered = std::make_shared<std::latch>(1);
    auto f = sched_->RunWithPriority(priority, [entered, &release]() -> Value {
      entered->count_down();
      release.wait();
      return 42;
    });
    entered->wait();
    return f;
  }

  int log_fd_ = -1;
  std::unique_ptr<Scheduler> sched_;
};

}  // namespace scheduler
