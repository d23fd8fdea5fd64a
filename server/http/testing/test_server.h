// Test support for the HTTP framework: a server served on its own thread on
// a free loopback port, and a small synchronous keep-alive client.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "http/http.h"

namespace http::testing {

// A server listening on 127.0.0.1 on a port of the system's choice, served
// on its own thread from construction until destruction (which closes it).
class TestServer {
 public:
  // setup adds middleware and routes before serving.
  explicit TestServer(std::function<void(Server&)> setup, ServerOptions options = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  Server& server() { return *server_; }
  // Closes the server and waits for Serve to return; its result.
  common::Error Stop();

 private:
  std::unique_ptr<Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::optional<common::Error> result_;
};

struct Response {
  int status = 0;                              // 0: no answer (the connection failed or was closed)
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;                            // as received (not decoded)

  bool Has(const std::string& name) const;
  std::string Header(const std::string& name) const;
};

// One keep-alive connection to 127.0.0.1:port.
class Client {
 public:
  explicit Client(int port);
  ~Client();

  Response Send(const std::string& method, const std::string& target, const std::string& body = "",
                const std::map<std::string, std::string>& headers = {});
  // Writes raw bytes on the connection.
  void WriteRaw(const std::string& bytes);
  // Reads one answer (after WriteRaw).
  Response Read(bool head_request = false);
  // Waits up to seconds for the server to close the connection; true when
  // it did (end of stream or reset), false when it stayed open.
  bool WaitClosed(double seconds);

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// Inflates a gzip body; nullopt when it is not valid gzip.
std::optional<std::string> Gunzip(const std::string& data);

}  // namespace http::testing
