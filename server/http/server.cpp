// The server: a listener on its own strand, a fixed pool of I/O threads
// running one io_context, and the connections it accepted.
#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <mutex>
#include <thread>

#include "http/connection.h"
#include "http/http.h"
#include "http/request_context.h"
#include "http/router.h"

namespace http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A failed accept (out of descriptors, for instance) is retried after a
// pause instead of spinning.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

// "host:port", "[v6]:port" or ":port" into host and port.
bool SplitAddress(const std::string& address, std::string* host, std::string* port) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  *host = address.substr(0, colon);
  *port = address.substr(colon + 1);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
  if (host->empty()) *host = "0.0.0.0";
  return !port->empty();
}

class ServerImpl final : public Server {
 public:
  explicit ServerImpl(ServerOptions options)
      : options_(std::move(options)),
        io_(std::max(1, options_.io_threads)),
        acceptor_strand_(asio::make_strand(io_)),
        acceptor_(acceptor_strand_),
        retry_timer_(acceptor_strand_),
        registry_(options_.max_connections) {}

  ~ServerImpl() override {
    Close();
    // The I/O threads have stopped (Serve returned, or never ran): posted
    // closes may never run, so cut every continuation here, before the
    // io_context goes.
    for (const auto& connection : registry_.CloseAll()) connection->CloseGate();
    registry_.Clear();
  }

  void Use(Middleware m) override { middleware_.push_back(std::move(m)); }
  Group& NewGroup(const std::string& prefix) override { return router_.NewGroup(prefix); }

  common::Error Serve(const std::string& address) override {
    int port = 0;
    {
      std::lock_guard lock(mu_);
      if (closed_ || serving_) return ErrServerClosed;
      if (auto err = Listen(address, &port)) return err;
      serving_ = true;
    }
    BuildChain();
    if (options_.on_listening) options_.on_listening(port);
    asio::post(acceptor_strand_, [this] { Accept(); });

    std::vector<std::thread> threads;
    for (int i = 1; i < options_.io_threads; ++i) {
      threads.emplace_back([this] { io_.run(); });
    }
    io_.run();
    for (auto& thread : threads) thread.join();
    return ErrServerClosed;
  }

  common::Error Close() override {
    {
      std::lock_guard lock(mu_);
      if (closed_) return {};
      closed_ = true;
    }
    // Connections first: the pending accept keeps the I/O threads running
    // until every close is queued.
    for (const auto& connection : registry_.CloseAll()) connection->Close();
    asio::post(acceptor_strand_, [this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      retry_timer_.cancel();
    });
    return {};
  }

 private:
  // Under mu_.
  common::Error Listen(const std::string& address, int* port) {
    std::string host, service;
    if (!SplitAddress(address, &host, &service)) {
      return common::Error::New(fmt::format("listen tcp {}: missing port in address", address));
    }
    boost::system::error_code ec;
    tcp::resolver resolver(io_);
    auto endpoints = resolver.resolve(host, service, tcp::resolver::passive, ec);
    if (ec || endpoints.empty()) {
      return common::Error::New(fmt::format("listen tcp {}: {}", address, ec.message()));
    }
    tcp::endpoint endpoint = endpoints.begin()->endpoint();
    auto fail = [&](const char* step) {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      return common::Error::New(fmt::format("listen tcp {}: {}: {}", address, step, ec.message()));
    };
    if (acceptor_.open(endpoint.protocol(), ec)) return fail("socket");
    if (acceptor_.set_option(asio::socket_base::reuse_address(true), ec)) return fail("setsockopt");
    if (acceptor_.bind(endpoint, ec)) return fail("bind");
    if (acceptor_.listen(asio::socket_base::max_listen_connections, ec)) return fail("listen");
    *port = acceptor_.local_endpoint(ec).port();
    return {};
  }

  // The global middleware around the router, outermost first.
  void BuildChain() {
    router_.Build();
    Handler handler = [this](ContextPtr ctx, Done done) {
      router_.Handle(std::move(ctx), std::move(done));
    };
    for (auto it = middleware_.rbegin(); it != middleware_.rend(); ++it) {
      handler = (*it)(OnStrand(std::move(handler)));
    }
    chain_ = std::move(handler);
  }

  // On the acceptor's strand.
  void Accept() {
    if (!acceptor_.is_open()) return;
    auto strand = asio::make_strand(io_);
    acceptor_.async_accept(
        strand, [this, strand](boost::system::error_code ec, tcp::socket socket) {
          if (!acceptor_.is_open()) return;
          if (ec) {
            retry_timer_.expires_after(kAcceptRetry);
            retry_timer_.async_wait([this](boost::system::error_code) { Accept(); });
            return;
          }
          // Beyond the cap the connection is closed at once (by its
          // destructor): the client learns at once instead of waiting in
          // the backlog behind connections that may stay idle for minutes.
          auto connection =
              std::make_shared<Connection>(std::move(socket), strand, options_, chain_, registry_);
          if (registry_.Add(connection)) connection->Start();
          Accept();
        });
  }

  const ServerOptions options_;
  Router router_;
  std::vector<Middleware> middleware_;
  Handler chain_;

  asio::io_context io_;
  asio::strand<asio::io_context::executor_type> acceptor_strand_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_timer_;
  ConnectionRegistry registry_;

  std::mutex mu_;
  bool closed_ = false;   // guarded by mu_
  bool serving_ = false;  // guarded by mu_
};

}  // namespace

std::unique_ptr<Server> NewServer(ServerOptions options) {
  return std::make_unique<ServerImpl>(std::move(options));
}

}  // namespace http
