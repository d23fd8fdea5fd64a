// Settings of the collection service, read from the environment once when
// the service starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/time.h"

namespace stats {

constexpr common::Duration kDefaultRequestInterval = 3600 * common::kSecond;

struct Settings {
  // Time between two request cycles of one stream; always positive.
  common::Duration request_interval = kDefaultRequestInterval;
  // max_count sent with every request; 0 asks for everything.
  uint32_t request_limit = 0;
  // Request cycles whose storage work may be queued or running at once (see
  // CycleGate). A cycle costs a fraction of a millisecond of the storage
  // worker, so this many delay the next group of records by some tens of
  // milliseconds at most, and REST requests not at all (they go first);
  // a fleet of 10,000 is asked within seconds.
  size_t cycles_in_flight = 256;
};

// UPDATE_REQUEST_INTERVAL: a count of seconds. Unset or empty gives the
// default; a value that does not parse, is not positive or does not fit in
// 64-bit nanoseconds also gives the default, with a warning.
common::Duration ParseRequestInterval(const char* value);

// UPDATE_REQUEST_LIMIT: a decimal integer reduced modulo 2^32 (so -1 is
// 4294967295). Unset or empty gives 0; a value that does not parse gives 0
// with a warning.
uint32_t ParseRequestLimit(const char* value);

// Both settings from the process environment.
Settings SettingsFromEnv();

}  // namespace stats
