#include "api/wrappers.h"

#include <limits>
#include <utility>

#include "scheduler/typed.h"

namespace api {
namespace {

// The answer of a request whose task was cancelled before it ran or failed.
const common::Error errTaskFailed = common::Error::New("api: request task did not run to its end");

}  // namespace

std::optional<int64_t> atoi64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range is one larger.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const int digit = ch - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == kMin) return std::nullopt;
  return -value;
}

http::Middleware withHighPriority(scheduler::Scheduler& s) {
  return [&s](http::Handler next) -> http::Handler {
    return [&s, next = std::move(next)](http::ContextPtr c, http::Done done) {
      scheduler::Submit(s, scheduler::kPriorityHigh, [next, c] {
        // The chain is synchronous: its Done has run when
        // next returns.
        common::Error result;
        next(c, [&result](common::Error err) { result = std::move(err); });
        return result;
      }).Then([done = std::move(done)](std::optional<common::Error> err) {
        done(err ? *err : errTaskFailed);
      });
    };
  };
}

}  // namespace api
