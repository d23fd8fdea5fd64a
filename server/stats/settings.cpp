#include "stats/settings.h"

#include <cstdlib>
#include <limits>

#include "stats/log.h"

namespace stats {

std::optional<int64_t> ParseInt64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate as the negative value so that the minimum fits too.
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_sub_overflow(value, c - '0', &value)) {
      return std::nullopt;
    }
  }
  if (negative) return value;
  if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
  return -value;
}

common::Duration ParseRequestInterval(const char* value) {
  if (value == nullptr || *value == '\0') return kDefaultRequestInterval;
  std::optional<int64_t> seconds = ParseInt64(value);
  common::Duration interval = 0;
  if (seconds && *seconds > 0 && !__builtin_mul_overflow(*seconds, common::kSecond, &interval)) {
    return interval;
  }
  Log().Warnf(
      "Неверное значение UPDATE_REQUEST_INTERVAL=%s: нужно положительное целое число секунд, "
      "используется %s",
      value, logger::Dur{kDefaultRequestInterval});
  return kDefaultRequestInterval;
}

uint32_t ParseRequestLimit(const char* value) {
  if (value == nullptr || *value == '\0') return 0;
  std::optional<int64_t> limit = ParseInt64(value);
  if (!limit) {
    Log().Warnf("Неверное значение UPDATE_REQUEST_LIMIT=%s: нужно целое число, используется 0",
                value);
    return 0;
  }
  return static_cast<uint32_t>(static_cast<uint64_t>(*limit));
}

Settings SettingsFromEnv() {
  return Settings{.request_interval = ParseRequestInterval(std::getenv("UPDATE_REQUEST_INTERVAL")),
                  .request_limit = ParseRequestLimit(std::getenv("UPDATE_REQUEST_LIMIT"))};
}

}  // namespace stats
