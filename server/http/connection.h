// One accepted TCP connection of the server: reads one request at a time,
// runs it through the handler chain and writes the answer, with keep-alive.
//
// Deadlines: the first request's head must arrive within the header
// timeout; between requests the connection may stay idle for the idle
// timeout, then the head has the header timeout; the body has the body
// timeout and an answer the write timeout. A missed deadline closes the
// connection. A declared or streamed body above the body limit is answered
// 413, a head above 8 KiB 431, a malformed request 400: among them an
// HTTP/1.1 request without exactly one Host field, a
// Transfer-Encoding other than "chunked" alone (RFC 9112), a chunk size
// line or trailer above 16 KiB and a trailer of more than 32 fields; after such an
// answer the connection is closed (after reading, for at most two seconds,
// what the client still sends, so that the client sees the answer).
//
// Thread safety: everything runs on the connection's strand; Start and
// Close may be called from any thread, CloseGate too.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "http/http.h"
#include "http/request_context.h"
#include "http/strand_gate.h"

namespace http {

class Connection;

// The open connections of one server, so that Close reaches them all.
// Thread safety: every operation may be called from any thread.
class ConnectionRegistry {
 public:
  // cap: the most connections kept at once; 0 for no cap.
  explicit ConnectionRegistry(size_t cap = 0) : cap_(cap) {}
  // Keeps the connection; false (and not kept) once CloseAll ran, or when
  // the cap is reached.
  bool Add(std::shared_ptr<Connection> connection);
  void Remove(const Connection* connection);
  // Refuses later Adds and returns the open connections.
  std::vector<std::shared_ptr<Connection>> CloseAll();
  // Drops every connection still kept.
  void Clear();

 private:
  const size_t cap_;
  std::mutex mu_;
  bool closed_ = false;                                                      // guarded by mu_
  std::unordered_map<const Connection*, std::shared_ptr<Connection>> open_;  // guarded by mu_
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // options, chain and registry belong to the server and outlive every
  // running step of the connection.
  Connection(boost::asio::ip::tcp::socket socket, StrandGate::Strand strand,
             const ServerOptions& options, const Handler& chain, ConnectionRegistry& registry);

  // Starts reading the first request.
  void Start();
  // Closes the socket at once; an answer still in a handler is dropped.
  void Close();
  // Drops every later continuation without touching the socket; for a
  // server whose I/O threads have stopped.
  void CloseGate() { gate_->Close(); }

 private:
  using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  void ReadRequest();
  void ReadHead();
  void OnHead(boost::beast::error_code ec);
  void ReadBody();
  void OnBody(boost::beast::error_code ec);
  void Dispatch();
  // Answers request number `request` (see requests_) with the context's
  // answer, or err.
  void Respond(uint64_t request, common::Error err);
  void Write();
  void OnWrite(boost::beast::error_code ec);
  // Answers a request the chain never sees, then closes.
  void Reject(int status, std::string text);
  // Half-closes and reads what the client still sends, then closes.
  void Linger();
  void Drain();
  void Shutdown();

  StrandGate::Strand strand_;
  boost::beast::tcp_stream stream_;
  const ServerOptions& options_;
  const Handler& chain_;
  ConnectionRegistry& registry_;
  std::shared_ptr<StrandGate> gate_;
  std::string remote_address_;  // the peer, read once the connection starts

  boost::beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  Response response_;
  std::optional<boost::beast::http::serializer<false, boost::beast::http::string_body>> serializer_;
  std::shared_ptr<RequestContext> context_;  // the request in the chain

  size_t head_fields_ = 0;  // fields of the request's head, trailer aside
  bool first_request_ = true;
  uint64_t requests_ = 0;  // requests dispatched so far
  bool handling_ = false;  // waiting for the chain's Done
  bool head_request_ = false;
  bool keep_alive_ = false;
  bool lingering_ = false;
  bool closed_ = false;
};

}  // namespace http
