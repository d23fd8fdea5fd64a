// The well-known wire types of statsapi.proto and the system's own time
// values. Shared by the collection service and the terminal simulator.
// Pure functions; safe from any thread.
#pragma once

#include <google/protobuf/duration.pb.h>
#include <google/protobuf/timestamp.pb.h>

#include "common/time.h"

namespace stats {

// Seconds and nanoseconds since the Unix epoch, in UTC. Nanoseconds outside
// 0..999999999 are carried into the seconds. An absent Timestamp reads as
// the default instance, which is the epoch.
common::Time TimeFromProto(const google::protobuf::Timestamp& ts);
void TimeToProto(const common::Time& t, google::protobuf::Timestamp* out);

// seconds * 10^9 + nanos; a value outside the 64-bit range gives the largest
// or smallest value by the sign of the seconds. An absent Duration reads as
// the default instance, which is 0. Negative values pass through.
common::Duration DurationFromProto(const google::protobuf::Duration& d);
void DurationToProto(common::Duration d, google::protobuf::Duration* out);

// gRPC's mutexes come from the system's abseil, which by default looks for
// lock-order cycles on every lock: a debugging aid that costs about a tenth
// of the CPU of a process streaming many calls. This turns it off; call it
// first thing in main.
void SkipMutexCycleChecks();

}  // namespace stats
