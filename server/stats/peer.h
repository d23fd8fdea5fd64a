// The terminal's address as the server sees it.
#pragma once

#include <string>
#include <string_view>

namespace stats {

// The address part of a gRPC peer text: the scheme ("ipv4:", "ipv6:") is
// removed, percent escapes are decoded, and the rest is cut at its first
// ':'. So "ipv4:10.0.0.7:51234" gives "10.0.0.7", while an IPv6 peer
// ("ipv6:[::1]:5678", or with the brackets escaped) gives "[" and matches no
// terminal.
std::string AddressFromPeer(std::string_view peer);

}  // namespace stats
