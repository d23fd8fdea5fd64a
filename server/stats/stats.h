// The collection service: the gRPC server the self-checkout terminals
// connect to. Each terminal opens one bidirectional stream of
// stats.Stats/stats; the service identifies it by the peer's IPv4 address,
// asks it at once and then every UPDATE_REQUEST_INTERVAL seconds for the
// records newer than the newest ones stored, and stores every record the
// terminal streams back.
//
// Every storage operation runs as a low-priority task of the scheduler the
// service is given; received records are committed in groups. No thread is
// kept per terminal: the streams are callback reactors that continue when
// their storage task has finished. The process wiring (settings from the
// environment, the at-exit hook, the serving thread) is the entry point's.
#pragma once

#include "common/error.h"
#include "stats/server.h"
#include "stats/settings.h"

namespace stats {

// The call carries no peer address.
inline const common::Error ErrGetIp = common::Error::New("Невозможно получить IP");
// At a request cycle the terminal is gone or its address has changed.
inline const common::Error ErrCashChanged = common::Error::New("Данные кассы изменились");

}  // namespace stats
