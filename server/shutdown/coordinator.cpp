#include "shutdown/coordinator.h"

#include <utility>

namespace exiting {

void Coordinator::AtExit(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  hooks_.push_back(std::move(hook));
}

void Coordinator::Exit() {
  if (shutting_down_.exchange(true)) return;
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(mu_);
    hooks.swap(hooks_);
  }
  // Outside the lock: a hook may itself call Exit or ShuttingDown.
  for (const auto& hook : hooks) hook();
  {
    std::lock_guard lock(mu_);
    exited_ = true;
  }
  finished_.notify_all();
}

void Coordinator::WaitExit() {
  std::unique_lock lock(mu_);
  finished_.wait(lock, [this] { return exited_; });
}

}  // namespace exiting
