// The terminal's address as the server sees it.
#pragma once

#include <string>
#include <string_view>

namespace stats {

// A gRPC peer text without its scheme, percent escapes decoded:
// "ipv4:10.0.0.7:51234" gives "10.0.0.7:51234", "ipv6:%5B::1%5D:5678"
// gives "[::1]:5678".
std::string PeerWithoutScheme(std::string_view peer);

// The host of a gRPC peer text: PeerWithoutScheme without its port,
// "10.0.0.7" or "[::1]".
std::string PeerHost(std::string_view peer);

// The address part of a gRPC peer text: the scheme ("ipv4:", "ipv6:") is
// removed, percent escapes are decoded, and the rest is cut at its first
// ':'. So "ipv4:10.0.0.7:51234" gives "10.0.0.7", while an IPv6 peer
// ("ipv6:[::1]:5678", or with the brackets escaped) gives "[" and matches no
// terminal.
std::string AddressFromPeer(std::string_view peer);

}  // namespace stats
