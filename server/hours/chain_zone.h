// The chain's time zone: where the fleet's days begin when a request names
// no zone, and the zone of every store that names none of its own.
// TIME_ZONE (an IANA name) when set, else the machine's zone (TZ,
// /etc/timezone or the target of /etc/localtime), else UTC.
#pragma once

#include <string>

#include "common/error.h"
#include "common/zone.h"

namespace hours {

struct NamedZone {
  std::string name;  // "Europe/Moscow"
  common::Zone zone;
};

// An error naming the value when TIME_ZONE names no zone.
common::Error ChainZoneFromEnv(NamedZone* out);

// The zone the machine's clock shows (see above); UTC when none can be
// told.
NamedZone MachineZone();

}  // namespace hours
