// The names this server may be reached by, checked against a request's
// Host header so that a page whose own name was made to point at the
// server (DNS rebinding) cannot use the routes that change anything: IP
// literals (IPv4, and IPv6 in brackets), "localhost", and the names of
// SERVER_NAMES. Names compare without regard to case or a final dot; the
// port is not compared (a proxy may serve another one).
//
// Thread safety: immutable once made; Allows may run on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace http {

class HostNames {
 public:
  HostNames() = default;
  // names: host names without port, scheme or path.
  explicit HostNames(std::vector<std::string> names);

  // Reads SERVER_NAMES (host names separated by commas, blanks around them
  // ignored); unset or empty: none besides IP literals and localhost. An
  // entry that is not a host name fails with the entry in the message.
  static common::Error FromEnv(HostNames* out);

  // Whether host (a Host header's value, "name[:port]" or "[v6]:port") is
  // one of the server's names. An empty value is not.
  bool Allows(std::string_view host) const;

 private:
  std::vector<std::string> names_;  // lower case, no final dot
};

// Whether text is a DNS host name: dot-separated labels of letters, digits
// and '-' (not first or last), at most 253 characters.
bool IsHostName(std::string_view text);

}  // namespace http
