/*
 * Opens a TCP connection to an IPv4 host:port from a given local address. DialFrom resolves the
 * server and parses the source before it creates the socket, so only bind and connect failures
 * have a descriptor to close. Failures go through DialError, which names both ends, and *fd is
 * written only on success.
 */
#include "dial.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {
namespace {

common::Error DialError(const std::string& source, const std::string& server,
                        const std::string& reason) {
  return common::Error::New(
      fmt::format("Нет соединения с {} с адреса {}: {}", server, source, reason));
}

}  // namespace

common::Error DialFrom(const std::string& source, const std::string& server, int* fd) {
  size_t colon = server.rfind(':');
  if (colon == std::string::npos) return DialError(source, server, "нет порта");
  addrinfo hints{};
  // Restricting the lookup to IPv4 makes each result a sockaddr_in, which the fixed-size copy
  // below relies on.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string host = server.substr(0, colon);
  int rc = ::getaddrinfo(host.c_str(), server.substr(colon + 1).c_str(), &hints, &found);
  if (rc != 0) return DialError(source, server, ::gai_strerror(rc));
  sockaddr_in remote{};
  std::memcpy(&remote, found->ai_addr, sizeof remote);
  ::freeaddrinfo(found);

  sockaddr_in local{};
  // sin_port stays 0, so bind picks a free port.
  local.sin_family = AF_INET;
  if (::inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1) {
    return DialError(source, server, "неверный адрес");
  }
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return DialError(source, server, std::strerror(errno));
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(s, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    // Built before close, which may overwrite errno.
    common::Error err = DialError(source, server, std::strerror(errno));
    ::close(s);
    return err;
  }
  *fd = s;
  return {};
}

}  // namespace sim
