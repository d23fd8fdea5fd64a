#include "http/strand_gate.h"

#include <boost/asio/post.hpp>

namespace http {

void StrandGate::Run(std::function<void()> fn) {
  std::unique_lock lock(mu_);
  if (!strand_) return;
  if (strand_->running_in_this_thread()) {
    lock.unlock();
    fn();
    return;
  }
  // Posting under the lock: Close cannot complete, and the io_context cannot
  // go, while a post is under way.
  boost::asio::post(*strand_, std::move(fn));
}

void StrandGate::Close() {
  std::lock_guard lock(mu_);
  strand_.reset();
}

}  // namespace http
