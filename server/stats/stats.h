// The collection service: the gRPC server the self-checkout terminals
// connect to. Each terminal opens one bidirectional stream of
// stats.Stats/stats; the service identifies it by the peer's IPv4 address,
// asks it at once and then every UPDATE_REQUEST_INTERVAL seconds for the
// records newer than the newest ones stored, and stores every record the
// terminal streams back.
//
// Every storage operation runs as a task of the global scheduler at
// priority scheduler::kPriorityLow. No thread is kept per terminal: the
// streams are callback reactors that continue when their storage task has
// finished.
#pragma once

#include <string>

#include "common/error.h"
#include "db/storage.h"

namespace stats {

// The call carries no peer address.
inline const common::Error ErrGetIp = common::Error::New("Невозможно получить IP");
// At a request cycle the terminal is gone or its address has changed.
inline const common::Error ErrCashChanged = common::Error::New("Данные кассы изменились");

// Reads UPDATE_REQUEST_INTERVAL and UPDATE_REQUEST_LIMIT, listens on address
// (host:port) and serves on a thread of its own. Returns the error when the
// address cannot be listened on; then nothing is started. Otherwise it has
// registered the at-exit hook that stops the server at once (every open call
// is cut off), and the end of serving, for whatever reason, runs
// exiting::Exit(). Called once, from the entry point's thread; storage must
// live until the process ends.
common::Error New(db::Storage* storage, const std::string& address);

}  // namespace stats
