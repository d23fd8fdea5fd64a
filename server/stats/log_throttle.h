// A throttle for log lines that an outside party can repeat at will (a
// stranger's connection attempts, a storage that keeps failing).
#pragma once

#include <chrono>
#include <cstdint>

namespace stats {

// Lets one kind of line through at most once per interval and counts the
// occurrences in between. A plain value: its owner guards it.
class LogThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  // Counts one occurrence at now. Returns the occurrences to report when a
  // line is due (the first ever, then once the interval has passed since the
  // last line: all since that line, this one included), else 0.
  uint64_t Occurred(Clock::time_point now, Clock::duration interval) {
    ++count_;
    if (logged_ && now - last_ < interval) return 0;
    logged_ = true;
    last_ = now;
    const uint64_t n = count_;
    count_ = 0;
    return n;
  }

 private:
  bool logged_ = false;
  Clock::time_point last_;
  uint64_t count_ = 0;
};

}  // namespace stats
