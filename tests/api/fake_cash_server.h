// A stand-in for the cash server in tests: an HTTP/1.1 listener on a free
// loopback port that answers each request by its path from a table of
// canned replies and records every request it received.
//
// Thread safety: the listener runs on its own thread; every public call may
// be made from the test's thread at any time.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace apitest {

struct CashServerReply {
  int status = 200;
  std::string reason = "OK";
  std::string body;
  // Read the request, then keep the connection open without answering.
  bool never_answer = false;
};

struct CashServerRequest {
  std::string method;
  std::string target;                          // path and query as received
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class FakeCashServer {
 public:
  // Listens on 127.0.0.1 at port (0: any free port).
  explicit FakeCashServer(int port = 0);
  ~FakeCashServer();
  FakeCashServer(const FakeCashServer&) = delete;
  FakeCashServer& operator=(const FakeCashServer&) = delete;

  // False when the port could not be bound.
  bool listening() const { return listen_fd_ >= 0; }
  int port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string address() const;

  // The reply for requests whose path (without the query) is path; other
  // paths are answered 404 with an empty body.
  void Reply(const std::string& path, CashServerReply reply);
  std::vector<CashServerRequest> Requests() const;

 private:
  void Serve();
  void Answer(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, CashServerReply> replies_;
  std::vector<CashServerRequest> requests_;
  std::vector<int> held_;  // connections left unanswered
};

// The paths of the cash server's two calls.
inline constexpr const char* kCashListPath = "/CSrest/rest/v2/cashes/find";
inline constexpr const char* kStoreListPath = "/CSrest/rest/v2/shops/findFieldMap";

}  // namespace apitest
