/*
 * Plays the cash server for a test that sets the replies and later looks at what was asked. The
 * constructor binds the socket and starts one thread, which takes connections one after another:
 * it reads the request, records it, finds the reply by path, writes it and closes. The reply table
 * and the request log are shared with the test's thread under mu_. The destructor wakes the thread
 * by shutting the listener down, joins it and only then closes the descriptors that are left.
 */
#include "fake_cash_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace apitest {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// send may take only part of the data, so the loop goes on from done. MSG_NOSIGNAL turns a peer
// that has gone into an error return; otherwise SIGPIPE could end the whole test process.
bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads one request (head and Content-Length body); false when the peer
// closed before it was complete.
bool readRequest(int fd, CashServerRequest* out) {
  std::string data;
  char buf[4096];
  size_t head_end = std::string::npos;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
  }
  const std::string head = data.substr(0, head_end);
  // The last recv of the head may already have brought some of the body, so those bytes are kept
  // and count toward Content-Length.
  std::string body = data.substr(head_end + 4);
  size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const size_t sp1 = request_line.find(' ');
  const size_t sp2 = request_line.find(' ', sp1 + 1);
  out->method = request_line.substr(0, sp1);
  out->target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  // line_end stands at the line break before the next field. The head was cut before its closing
  // blank line, so the last field has no break after it and npos ends the loop. A repeated field
  // keeps its last value.
  while (line_end != std::string::npos && line_end < head.size()) {
    const size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line =
        head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    out->headers[lower(line.substr(0, colon))] = value;
  }
  const size_t length = out->headers.count("content-length")
                            ? std::strtoul(out->headers["content-length"].c_str(), nullptr, 10)
                            : 0;
  while (body.size() < length) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    body.append(buf, static_cast<size_t>(n));
  }
  out->body = body;
  return true;
}

}  // namespace

FakeCashServer::FakeCashServer(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return;
  }
  listen_fd_ = fd;
  // With port 0 the system picks the port, so the real number is known only from getsockname.
  port_ = ntohs(addr.sin_port);
  // Started last, because the thread reads listen_fd_ without a lock.
  thread_ = std::thread([this] { Serve(); });
}

FakeCashServer::~FakeCashServer() {
  if (listen_fd_ < 0) return;
  ::shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  ::close(listen_fd_);
  // held_ needs no lock here: the thread that fills it has been joined.
  for (int fd : held_) ::close(fd);
}

std::string FakeCashServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

void FakeCashServer::Reply(const std::string& path, CashServerReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  replies_[path] = std::move(reply);
}

std::vector<CashServerRequest> FakeCashServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void FakeCashServer::Serve() {
  for (;;) {
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;  // shut down
    Answer(fd);
  }
}

void FakeCashServer::Answer(int fd) {
  CashServerRequest request;
  if (!readRequest(fd, &request)) {
    ::close(fd);
    return;
  }
  CashServerReply reply{404, "Not Found", "", false};
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before the reply is written, so a client that has its answer will find its request
    // in Requests().
    requests_.push_back(request);
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (auto it = replies_.find(path); it != replies_.end()) reply = it->second;
    if (reply.never_answer) {
      // The descriptor stays open until the destructor, so the client sees silence, not a closed
      // connection.
      held_.push_back(fd);
      return;
    }
  }
  writeAll(fd, "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason +
                   "\r\nContent-Type: application/json\r\nContent-Length: " +
                   std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" +
                   reply.body);
  ::close(fd);
}

}  // namespace apitest
