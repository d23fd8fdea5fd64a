#include "timer/timer_thread.h"

#include <boost/asio/executor_work_guard.hpp>
#include <thread>

namespace timer {
namespace {

struct TimerThread {
  boost::asio::io_context io;
  // Keeps run() going while no timer is armed.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread{[this] { Run(); }};

  void Run() {
    for (;;) {
      try {
        io.run();
        return;
      } catch (...) {
        // An exception escaping a timed function: dropped, so that the
        // other timers go on.
      }
    }
  }
};

}  // namespace

boost::asio::io_context& TimerContext() {
  // Never destroyed: timers may still fire while the process ends.
  static auto* const thread = new TimerThread();
  return thread->io;
}

}  // namespace timer
