// The at-exit run behind the process-wide functions of shutdown.h, as a
// class of its own so that it can be exercised without a process to stop.
//
// Exactly one caller of Exit runs the hooks: the claim is one atomic
// test-and-set. The hooks run one after the other on that caller's thread,
// in registration order; the other callers return at once. WaitExit returns
// once the run has finished (at once when it already has).
//
// Thread safety: every member may be called from any thread. A hook added
// after a run was claimed is never run (ShuttingDown tells).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace exiting {

class Coordinator {
 public:
  Coordinator() = default;
  Coordinator(const Coordinator&) = delete;
  Coordinator& operator=(const Coordinator&) = delete;

  void AtExit(std::function<void()> hook);
  void Exit();
  void WaitExit();
  bool ShuttingDown() const { return shutting_down_.load(); }

 private:
  std::atomic<bool> shutting_down_{false};
  std::mutex mu_;
  std::condition_variable finished_;
  std::vector<std::function<void()>> hooks_;  // guarded by mu_
  bool exited_ = false;                       // guarded by mu_
};

}  // namespace exiting
