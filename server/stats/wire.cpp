/*
 * Converts protobuf Timestamp and Duration messages to and from the system's own time values,
 * clamping on 64-bit overflow when reading, and can switch off abseil's lock-order cycle
 * detection.
 */
#include "stats/wire.h"

#include <absl/synchronization/mutex.h>

#include <limits>

namespace stats {

common::Time TimeFromProto(const google::protobuf::Timestamp& ts) {
  int64_t seconds = ts.seconds();
  int64_t nanos = ts.nanos();
  int64_t carry = nanos / common::kSecond;
  nanos %= common::kSecond;
  // Division truncates toward zero, so nanos of -1 leave carry 0 and remainder -1; borrowing one
  // second turns them into carry -1 and 999999999.
  if (nanos < 0) {
    nanos += common::kSecond;
    --carry;
  }
  if (__builtin_add_overflow(seconds, carry, &seconds)) {
    seconds = carry < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return common::Time{seconds, static_cast<int32_t>(nanos), 0};
}

void TimeToProto(const common::Time& t, google::protobuf::Timestamp* out) {
  out->set_seconds(t.seconds);
  out->set_nanos(t.nanos);
}

common::Duration DurationFromProto(const google::protobuf::Duration& d) {
  int64_t ns = 0;
  if (__builtin_mul_overflow(d.seconds(), common::kSecond, &ns) ||
      __builtin_add_overflow(ns, static_cast<int64_t>(d.nanos()), &ns)) {
    return d.seconds() < 0 ? std::numeric_limits<int64_t>::min()
                           : std::numeric_limits<int64_t>::max();
  }
  return ns;
}

void DurationToProto(common::Duration d, google::protobuf::Duration* out) {
  // Seconds and nanos of one sign, as the well-known type requires.
  out->set_seconds(d / common::kSecond);
  // Division and remainder both truncate toward zero: -1500000000 ns gives -1 second and
  // -500000000 nanos.
  out->set_nanos(static_cast<int32_t>(d % common::kSecond));
}

void SkipMutexCycleChecks() { absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore); }

}  // namespace stats
