// TCP connections from a chosen local address.
#pragma once

#include <string>

#include "common/error.h"

namespace sim {

// Connects to server (IPv4 host:port) from source (an IPv4 address of this
// machine, any port) and yields the connected socket. The caller owns fd.
common::Error DialFrom(const std::string& source, const std::string& server, int* fd);

}  // namespace sim
