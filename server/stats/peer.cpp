/*
 * Reduces a gRPC peer text to the address forms the service needs. Both cutting functions start
 * from PeerWithoutScheme, so they look for colons in decoded text. If there is no colon, the
 * search gives npos and substr returns the whole text.
 */
#include "stats/peer.h"

namespace stats {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// A URI scheme: a letter, then letters, digits, '+', '-' or '.'.
bool IsScheme(std::string_view s) {
  if (s.empty() || !IsAsciiLetter(s.front())) return false;
  for (char c : s) {
    if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

int HexValue(char c) {
  if (IsAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%5B" becomes "["; a '%' not followed by two hex digits is kept as is.
std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must exist, so a trailing "%5" is copied as is. For "%5B" the value is 5 * 16 +
    // 11 = 91, which is '['.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = HexValue(s[i + 1]);
      int lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

std::string PeerWithoutScheme(std::string_view peer) {
  size_t colon = peer.find(':');
  if (colon != std::string_view::npos && IsScheme(peer.substr(0, colon))) {
    peer.remove_prefix(colon + 1);
  }
  return PercentDecode(peer);
}

std::string PeerHost(std::string_view peer) {
  std::string host = PeerWithoutScheme(peer);
  return host.substr(0, host.rfind(':'));
}

std::string AddressFromPeer(std::string_view peer) {
  std::string address = PeerWithoutScheme(peer);
  return address.substr(0, address.find(':'));
}

}  // namespace stats
