// Registration of a fleet's terminals in the server's catalogue through its
// REST API, so that the collection service recognises them by address.
//
// Thread safety: RegisterTerminals blocks the calling thread and shares
// nothing; calls on different threads are independent.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/error.h"

namespace sim {

struct RegisterTotals {
  // Terminals the server added (with their stores, when new).
  size_t added = 0;
  // Terminals the catalogue already held.
  size_t existing = 0;
};

// Adds one terminal per address through POST /api/cash/add of the HTTP
// server at server ("host:port"), all over one keep-alive connection. The
// i-th address (from 0) becomes terminal "Касса <i+1>" of store
// "Магазин <i % stores + 1>"; the server creates a store that is missing.
//
// A terminal counts as existing when the server answers that its address
// is taken, or that its name is taken in that store and its address is in
// the catalogue: running the registration again adds nothing and succeeds.
// Any other outcome (no connection, no answer, another answer, a name taken
// by a terminal with another address) stops the registration with an error
// that names the terminal and the server's status, code and message.
// stores must be at least 1.
common::Error RegisterTerminals(const std::string& server,
                                const std::vector<std::string>& addresses, size_t stores,
                                RegisterTotals* totals);

}  // namespace sim
