/*
 * Drives one connection as a chain of asynchronous steps, each started by the completion of the
 * one before. A request goes from ReadRequest through its head and body to Dispatch, which hands
 * it to the handler chain; Respond takes the answer back, Write sends it and OnWrite either starts
 * the next request or shuts down. A refused request skips the chain: Reject writes the answer,
 * then Linger and Drain read off the rest. Pending I/O holds a shared pointer to the connection,
 * while the chain's Done holds a weak one. The registry keeps connections until Shutdown removes
 * them.
 */
#include "http/connection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>

#include "http/framing.h"
#include "http/sniff.h"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

// The first read of a keep-alive request; the head's read takes the rest.
// Small, as every idle connection holds it.
constexpr size_t kIdleRead = 1024;
// Must not exceed kBufferLimit, or buffer_.prepare would throw.
constexpr size_t kDrainRead = 4096;
constexpr auto kLinger = std::chrono::seconds(2);
// The most the read buffer holds at once. A request's head (at most 8 KiB),
// a chunk's size line or a body's trailer must fit in it whole; a larger
// one is answered 400.
constexpr size_t kBufferLimit = 16 * 1024;
// The most fields a chunked body's trailer may carry.
constexpr size_t kTrailerFields = 32;

// Walks the whole list; a repeated name counts once per line.
size_t FieldCount(const bhttp::fields& fields) {
  return static_cast<size_t>(std::distance(fields.begin(), fields.end()));
}

// Statuses that HTTP defines as having no body. Answers to HEAD are left to Write.
bool Bodiless(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// A request the parser refused (as opposed to a connection that ended).
bool IsMalformed(beast::error_code ec) {
  // Beast's HTTP errors share one category, so any of them serves to name it. The body and header
  // limits belong to it too, so callers that give them their own status must test them first.
  return ec.category() == beast::error_code(bhttp::error::bad_target).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

}  // namespace

bool ConnectionRegistry::Add(std::shared_ptr<Connection> connection) {
  std::lock_guard lock(mu_);
  if (closed_ || (cap_ > 0 && open_.size() >= cap_)) return false;
  // Read before the move below, as the order in which emplace's arguments are evaluated is not
  // fixed.
  const Connection* key = connection.get();
  open_.emplace(key, std::move(connection));
  return true;
}

void ConnectionRegistry::Remove(const Connection* connection) {
  std::shared_ptr<Connection> gone;  // released outside the lock
  std::lock_guard lock(mu_);
  auto it = open_.find(connection);
  // Normal when Clear has already emptied the map.
  if (it == open_.end()) return;
  gone = std::move(it->second);
  open_.erase(it);
}

// Setting closed_ and copying the list under one lock leaves no moment for a connection to slip in
// unseen. The entries stay in the map until each connection removes itself, and the caller closes
// the copies without holding mu_.
std::vector<std::shared_ptr<Connection>> ConnectionRegistry::CloseAll() {
  std::lock_guard lock(mu_);
  closed_ = true;
  std::vector<std::shared_ptr<Connection>> open;
  open.reserve(open_.size());
  for (const auto& [key, connection] : open_) open.push_back(connection);
  return open;
}

void ConnectionRegistry::Clear() {
  decltype(open_) gone;
  {
    std::lock_guard lock(mu_);
    // The swapped-out connections are destroyed after the inner block has released the lock.
    gone.swap(open_);
  }
}

// strand_ takes a copy and gate_ the moved original. Members are initialised in the order of their
// declaration, so strand_ must stay declared before gate_.
Connection::Connection(tcp::socket socket, StrandGate::Strand strand, const ServerOptions& options,
                       const Handler& chain, ConnectionRegistry& registry)
    : strand_(strand),
      stream_(std::move(socket)),
      options_(options),
      chain_(chain),
      registry_(registry),
      gate_(std::make_shared<StrandGate>(std::move(strand))),
      buffer_(kBufferLimit) {}

void Connection::Start() {
  asio::dispatch(strand_, [self = shared_from_this()] {
    beast::error_code ec;
    self->stream_.socket().set_option(tcp::no_delay(true), ec);
    const tcp::endpoint peer = self->stream_.socket().remote_endpoint(ec);
    // If the peer is already gone the address stays empty and reading starts all the same.
    if (!ec) self->remote_address_ = peer.address().to_string();
    self->ReadRequest();
  });
}

void Connection::Close() {
  // Posted, not dispatched, so that Shutdown never runs inside the caller's own call.
  asio::post(strand_, [self = shared_from_this()] { self->Shutdown(); });
}

void Connection::ReadRequest() {
  // A parser serves one message, so each request gets a new one. The body limit has to be set
  // before the head is read, as a declared length is checked there.
  parser_.emplace();
  parser_->body_limit(options_.body_limit);
  // Bytes left in the buffer belong to a request the client sent ahead; waiting on the socket for
  // them could last until the idle timeout.
  if (first_request_ || buffer_.size() > 0) {
    ReadHead();
    return;
  }
  // Keep-alive: wait for the next request's first bytes for the idle
  // timeout; only then does the head's own deadline start. What the last
  // request needed is given back meanwhile.
  buffer_.shrink_to_fit();
  stream_.expires_after(std::chrono::seconds(options_.idle_timeout_seconds));
  stream_.async_read_some(buffer_.prepare(kIdleRead),
                          [self = shared_from_this()](beast::error_code ec, size_t n) {
                            self->buffer_.commit(n);
                            // An idle timeout or a client that leaves between requests gets no
                            // answer.
                            if (ec) return self->Shutdown();
                            self->ReadHead();
                          });
}

void Connection::ReadHead() {
  // One deadline for the whole head, however many reads it takes, so sending it byte by byte gains
  // no time.
  stream_.expires_after(std::chrono::seconds(options_.header_timeout_seconds));
  bhttp::async_read_header(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHead(ec); });
}

void Connection::OnHead(beast::error_code ec) {
  // The parser refuses a declared length above the limit with the head.
  if (ec == bhttp::error::body_limit) return Reject(413, "Request Entity Too Large");
  // Both limits are tested before IsMalformed, which would otherwise turn them into 400.
  if (ec == bhttp::error::header_limit) return Reject(431, "Request Header Fields Too Large");
  if (IsMalformed(ec)) return Reject(400, "Bad Request");
  if (ec) return Shutdown();
  first_request_ = false;
  const auto& request = parser_->get();
  if (!TransferEncodingAccepted(request) || !HostFieldAccepted(request)) {
    return Reject(400, "Bad Request");
  }
  // Counted now, as trailer fields later land in the same container.
  head_fields_ = FieldCount(request);
  // A request already complete with its head has no body to wait for, so it gets no interim
  // answer.
  if (beast::iequals(request[bhttp::field::expect], "100-continue") && !parser_->is_done()) {
    // async_write only refers to the message, so the completion handler shares its ownership.
    auto go_on = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_,
                                                                      request.version());
    stream_.expires_after(std::chrono::seconds(options_.write_timeout_seconds));
    bhttp::async_write(stream_, *go_on,
                       [self = shared_from_this(), go_on](beast::error_code ec, size_t) {
                         if (ec) return self->Shutdown();
                         self->ReadBody();
                       });
    return;
  }
  ReadBody();
}

void Connection::ReadBody() {
  if (parser_->is_done()) return Dispatch();
  stream_.expires_after(std::chrono::seconds(options_.body_timeout_seconds));
  bhttp::async_read(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, size_t) { self->OnBody(ec); });
}

void Connection::OnBody(beast::error_code ec) {
  // Reached by a chunked body that grows past the limit; a declared length was refused with the
  // head.
  if (ec == bhttp::error::body_limit) return Reject(413, "Request Entity Too Large");
  if (IsMalformed(ec)) return Reject(400, "Bad Request");
  if (ec) return Shutdown();
  // A chunked body's trailer fields join the head's.
  if (FieldCount(parser_->get()) > head_fields_ + kTrailerFields) {
    // With 10 fields in the head, 42 in all still pass and 43 are refused.
    return Reject(400, "Bad Request");
  }
  Dispatch();
}

void Connection::Dispatch() {
  // The handler's time is not limited here; Write sets the next deadline.
  stream_.expires_never();
  RequestContext::Request request = parser_->release();
  // Method and keep-alive are read before the request moves into the context.
  head_request_ = request.method() == bhttp::verb::head;
  keep_alive_ = request.keep_alive();
  response_ = {};
  response_.version(request.version());
  context_ = std::make_shared<RequestContext>(std::move(request), gate_, remote_address_);
  // Set before the chain runs, as Respond drops an answer while it is false.
  handling_ = true;
  // A Done called twice must not answer the connection's next request.
  Done done = [weak = weak_from_this(), request = ++requests_](common::Error err) {
    if (auto self = weak.lock()) self->Respond(request, std::move(err));
  };
  ContextPtr context = context_;
  chain_(context, ResumeOnStrand(context, std::move(done)));
}

void Connection::Respond(uint64_t request, common::Error err) {
  // Drops a Done that comes too late. If request 1 calls its Done again while request 2 is in the
  // chain, the numbers differ; a second call before that finds handling_ false.
  if (request != requests_ || !handling_ || closed_) return;
  handling_ = false;
  std::shared_ptr<RequestContext> context = std::move(context_);
  // The cast replaces only the header fields; the version set in Dispatch stays.
  static_cast<bhttp::fields&>(response_) = std::move(context->response_fields());
  int status;
  if (err) {
    // The framework's own error answer: the headers set so far, the
    // error's status and text, never an encoded or partial body.
    status = ErrorStatus(err);
    const auto* http_error = err.As<HttpError>();
    response_.body() = http_error ? http_error->text() : err.Message();
    for (auto field : {bhttp::field::content_encoding, bhttp::field::transfer_encoding,
                       bhttp::field::content_length, bhttp::field::content_range}) {
      // These fields describe the body the handler meant to send and would make the plain error
      // text unreadable or give it a wrong length.
      response_.erase(field);
    }
    response_.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  } else {
    status = context->Status();
    response_.body() = std::move(context->response_body());
    if (!response_.body().empty() && response_[bhttp::field::content_type].empty()) {
      response_.set(bhttp::field::content_type, DetectContentType(response_.body()));
    }
  }
  // A status line has room for three digits, and result() throws above 999.
  if (status < 100 || status > 999) status = 500;
  response_.result(static_cast<unsigned>(status));
  Write();
}

void Connection::Write() {
  int status = static_cast<int>(response_.result_int());
  if (Bodiless(status)) {
    // A handler may have set a body or a length all the same. Sent after a 204, those bytes would
    // be read by the client as the start of the next answer.
    response_.body().clear();
    response_.erase(bhttp::field::content_length);
    response_.chunked(false);
  } else if (response_.chunked()) {
    // HTTP/1.0 knows no chunks: the body then ends with the connection.
    if (response_.version() < 11) {
      response_.chunked(false);
      keep_alive_ = false;
    }
  } else {
    // Sets Content-Length from the body. This holds for HEAD too, which reports the length but
    // sends only the header.
    response_.prepare_payload();
  }
  // Comes after the branches above, as an HTTP/1.0 answer may just have given up keep-alive.
  response_.keep_alive(keep_alive_);
  // Set last, so they replace a handler's field of the same name; rejections carry them too.
  for (const auto& [name, value] : options_.answer_headers) response_.set(name, value);
  stream_.expires_after(std::chrono::seconds(options_.write_timeout_seconds));
  // The serializer refers to response_, which must not change until OnWrite has dropped it.
  serializer_.emplace(response_);
  auto on_write = [self = shared_from_this()](beast::error_code ec, size_t) { self->OnWrite(ec); };
  if (head_request_) {
    bhttp::async_write_header(stream_, *serializer_, std::move(on_write));
  } else {
    bhttp::async_write(stream_, *serializer_, std::move(on_write));
  }
}

void Connection::OnWrite(beast::error_code ec) {
  serializer_.reset();
  if (ec) return Shutdown();
  // Tested before keep_alive_, which Reject clears as well; the other order would close without
  // draining.
  if (lingering_) return Linger();
  if (!keep_alive_) {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    return Shutdown();
  }
  response_ = {};
  ReadRequest();
}

void Connection::Reject(int status, std::string text) {
  response_ = {};
  // Without a complete head the request's version is not known, so 1.1 is used.
  response_.version(parser_ && parser_->is_header_done() ? parser_->get().version() : 11);
  response_.result(static_cast<unsigned>(status));
  response_.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  response_.body() = std::move(text);
  keep_alive_ = false;
  // May still be true from an earlier HEAD request on this connection, and the error text would
  // then not be sent.
  head_request_ = false;
  lingering_ = true;
  Write();
}

void Connection::Linger() {
  beast::error_code ignored;
  // Ends the answer but keeps the receiving side open. Closing with unread data can make TCP reset
  // the connection, and the client could lose the answer.
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  // One deadline for the whole drain: a client that keeps sending is cut.
  stream_.expires_after(kLinger);
  Drain();
}

void Connection::Drain() {
  // What was read is thrown away each time, so the buffer does not grow. The deadline is not
  // renewed here, or a steady sender could hold the connection open.
  buffer_.clear();
  stream_.async_read_some(buffer_.prepare(kDrainRead),
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                            if (ec) return self->Shutdown();
                            self->Drain();
                          });
}

void Connection::Shutdown() {
  // Closing the stream cancels the pending operation, whose handler then calls Shutdown again; the
  // flag makes that second call harmless.
  if (closed_) return;
  closed_ = true;
  handling_ = false;
  gate_->Close();
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.close();
  // Drops the registry's reference, perhaps the last but the caller's; the running handler's own
  // shared pointer keeps the object alive until it returns.
  registry_.Remove(this);
}

}  // namespace http
