// A small asynchronous HTTP/1.1 framework on Boost.Beast: a server with a
// fixed pool of I/O threads, a router with groups, an ordered middleware
// chain, path and query parameters, and JSON body binding.
//
// Handlers are written in continuation-passing style so that no I/O thread
// ever waits: a handler receives the request context and a Done callback,
// and calls Done exactly once, from any thread, when the answer has been
// written into the context (or with the error that should be answered).
// A middleware wraps the next handler; it may work before calling it and,
// in the Done it passes on, after it.
//
// Answers are buffered in the Context and sent by the connection once the
// outermost Done has been called, with a Content-Length, or chunked when a
// middleware set the response header "Transfer-Encoding: chunked". Error
// answers for errors that reach the server are the framework's own: the
// response headers set so far, ErrorStatus(err) and the error's text as
// plain text (an HttpError's text, else its Message()).
//
// Every Done the framework hands to a handler or middleware resumes the
// caller's continuation on the connection's strand, whatever thread calls
// it; the work a middleware does after its inner handler (logging,
// compression) therefore always runs on an I/O thread. A Done called after
// the connection was closed is dropped.
//
// Thread safety: a Context is used by one thread at a time: the I/O thread
// until a handler hands it over (for instance to a scheduler task), then
// that thread, until Done. Router, groups and middleware are set up before
// Serve and read-only afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace http {

// An error that carries an HTTP status: the framework's own failures
// (404 "Not Found" for no route, 405, 413, ...). Message() is
// "code=<status>, message=<text>".
class HttpError : public common::ErrorInfo {
 public:
  HttpError(int status, std::string text) : status_(status), text_(std::move(text)) {}
  int status() const { return status_; }
  const std::string& text() const { return text_; }
  std::string Message() const override;

 private:
  int status_;
  std::string text_;
};

// The framework's not-found error for a request that no route answers:
// HttpError 404 "Not Found". Always the same error value (err.Is works).
common::Error NotFound();

// The error BindJson returns for a body whose content type is not JSON:
// HttpError 415 "Unsupported Media Type", always the same value.
common::Error UnsupportedMediaType();

// The status the framework answers an error with: an HttpError's status,
// otherwise 500.
int ErrorStatus(const common::Error& err);

class Context {
 public:
  virtual ~Context() = default;

  // ---- Request ----
  virtual const std::string& Method() const = 0;
  // The URL path, percent-decoded.
  virtual const std::string& Path() const = 0;
  // The URL path as received.
  virtual const std::string& RawPath() const = 0;
  // A query parameter, percent-decoded; empty when absent.
  virtual std::string Query(std::string_view name) const = 0;
  // A path parameter (":id" segment), percent-decoded; empty when absent.
  virtual std::string Param(std::string_view name) const = 0;
  // The pattern of the route that took the request, as registered
  // ("/api/cash/:id/edit"; a catch-all's path followed by "/*"); empty
  // while no route has taken it.
  virtual const std::string& Route() const = 0;
  // A request header; empty when absent.
  virtual std::string Header(std::string_view name) const = 0;
  // The whole request body.
  virtual const std::string& Body() const = 0;
  // The address of the connection's peer ("127.0.0.1", "::1"); empty when
  // unknown.
  virtual const std::string& RemoteAddress() const = 0;

  // Binds the body as JSON: an empty body binds nothing (*out untouched,
  // success); otherwise the content type must begin with application/json
  // (else UnsupportedMediaType()) and the body must be well-formed JSON,
  // else an error.
  virtual common::Error BindJson(std::optional<nlohmann::json>* out) const = 0;

  // ---- Response ----
  // Sets the status, content type and body of the answer. An empty
  // content_type leaves the Content-Type header as it is.
  virtual void Send(int status, std::string content_type, std::string body) = 0;
  // Sends compact JSON text with "application/json; charset=UTF-8".
  void SendJson(int status, std::string json_text) {
    Send(status, "application/json; charset=UTF-8", std::move(json_text));
  }
  virtual void SetHeader(std::string name, std::string value) = 0;
  // The status recorded so far (200 until set).
  virtual int Status() const = 0;
  // True once Send was called.
  virtual bool Sent() const = 0;
  // The answer's body so far (empty until Send).
  virtual const std::string& ResponseBody() const = 0;
  // A response header set so far (Content-Type included); empty when absent.
  virtual std::string ResponseHeader(std::string_view name) const = 0;
};

using ContextPtr = std::shared_ptr<Context>;
using Done = std::function<void(common::Error)>;
using Handler = std::function<void(ContextPtr, Done)>;
using Middleware = std::function<Handler(Handler next)>;

// A synchronous handler adapted to the continuation style: runs fn and
// calls Done with its result.
Handler Sync(std::function<common::Error(Context&)> fn);

// Routes under a common prefix, with middleware applied (outermost first)
// to every route registered on the group or its subgroups.
class Group {
 public:
  virtual ~Group() = default;
  virtual void Use(Middleware m) = 0;
  // path is relative to the group: "/list", "/:id/edit".
  virtual void Post(const std::string& path, Handler h) = 0;
  virtual void Get(const std::string& path, Handler h) = 0;
  // Every method, on the group path and every path below it; literal and
  // parameter routes win over it.
  virtual void Any(const std::string& path, Handler h) = 0;
  virtual Group& SubGroup(const std::string& prefix) = 0;
};

struct ServerOptions {
  int io_threads = 2;                   // the fixed I/O pool, Serve's thread included
  size_t body_limit = 8 * 1024 * 1024;  // bytes; a larger body is answered 413
  int header_timeout_seconds = 30;      // reading a request's head
  int idle_timeout_seconds = 120;       // keep-alive between requests
  int body_timeout_seconds = 60;        // reading a request's body
  int write_timeout_seconds = 60;       // writing an answer
  // Connections open at once; one accepted beyond it is closed at once,
  // without an answer. 0: no cap.
  size_t max_connections = 0;
  // Set on every answer the server writes, whatever produced it: the
  // handlers' answers, error answers and the connection's own refusals of
  // a malformed or oversized request.
  std::vector<std::pair<std::string, std::string>> answer_headers;
  // Called once from Serve's thread when the listener is bound, with the
  // bound port (useful with port 0), before any request is served.
  std::function<void(int port)> on_listening;
};

class Server {
 public:
  virtual ~Server() = default;
  // Global middleware, outermost first, around the router.
  virtual void Use(Middleware m) = 0;
  virtual Group& NewGroup(const std::string& prefix) = 0;
  // Listens on "host:port" (an empty host or "[::]" style literals allowed)
  // and serves until Close; returns the listen error, or ErrServerClosed
  // after Close (also when Close came first). Blocks the calling thread,
  // which is one of the io_threads.
  virtual common::Error Serve(const std::string& address) = 0;
  // Closes the listener and every open connection at once; no drain. Any
  // thread may call it, before, during or after Serve. Requests still in a
  // handler are cut: their Done is dropped.
  virtual common::Error Close() = 0;
};

inline const common::Error ErrServerClosed = common::Error::New("http: Server closed");

// The server must outlive Serve's return; destroying it closes it, and a
// Done called after that is dropped.
std::unique_ptr<Server> NewServer(ServerOptions options = {});

}  // namespace http
