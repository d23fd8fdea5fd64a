// Brings continuations back onto one connection's strand.
//
// A handler may call its Done from any thread (a scheduler worker, for
// instance); the gate runs the continuation on the connection's strand, so
// that everything the framework and the middleware do after a handler runs
// on an I/O thread, one step at a time per connection.
//
// Thread safety: Run may be called from any thread. Close is called on the
// strand, or once no I/O thread runs any more, and always before the
// io_context goes; after it, Run drops its function, so nothing is posted
// to a connection (or an io_context) that is gone, and the gate no longer
// refers to the io_context at all: a Done may outlive the server.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace http {

class StrandGate {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  explicit StrandGate(Strand strand) : strand_(std::in_place, std::move(strand)) {}
  StrandGate(const StrandGate&) = delete;
  StrandGate& operator=(const StrandGate&) = delete;

  // Runs fn on the strand: at once when already on it, else posted.
  // Dropped once the gate is closed.
  void Run(std::function<void()> fn);
  void Close();

 private:
  std::mutex mu_;
  std::optional<Strand> strand_;  // guarded by mu_; empty once closed
};

}  // namespace http
