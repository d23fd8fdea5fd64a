/*
 * Turns environment text into usable settings, replacing bad values with defaults and a warning so
 * that startup never fails on them.
 */
#include "stats/settings.h"

#include <cstdlib>

#include "common/parse.h"
#include "stats/log.h"

namespace stats {

common::Duration ParseRequestInterval(const char* value) {
  if (value == nullptr || *value == '\0') return kDefaultRequestInterval;
  std::optional<int64_t> seconds = common::ParseInt64(value);
  common::Duration interval = 0;
  // The product is tested before use: 9223372037 seconds would overflow the nanosecond count, so
  // it takes the warning path below.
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
  std::optional<int64_t> limit = common::ParseInt64(value);
  if (!limit) {
    Log().Warnf("Неверное значение UPDATE_REQUEST_LIMIT=%s: нужно целое число, используется 0",
                value);
    return 0;
  }
  // Keeps the low 32 bits: -1 becomes 2^64 - 1, then 4294967295. Out-of-range limits therefore
  // wrap without a warning.
  return static_cast<uint32_t>(static_cast<uint64_t>(*limit));
}

Settings SettingsFromEnv() {
  return Settings{.request_interval = ParseRequestInterval(std::getenv("UPDATE_REQUEST_INTERVAL")),
                  .request_limit = ParseRequestLimit(std::getenv("UPDATE_REQUEST_LIMIT"))};
}

}  // namespace stats
