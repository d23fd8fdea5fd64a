#include "api/wrappers.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/string.hpp>
#include <utility>

#include "api/errors.h"
#include "scheduler/typed.h"

namespace api {
namespace {

// The answer of a request whose task was cancelled before it ran or failed.
const common::Error errTaskFailed = common::Error::New("api: request task did not run to its end");

// Imports that may wait for their cash servers at once; later ones queue.
constexpr int kCashServerCallThreads = 4;

boost::asio::thread_pool& cashServerCalls() {
  // Never destroyed: the process may end while a call still waits.
  static auto* pool = new boost::asio::thread_pool(kCashServerCallThreads);
  return *pool;
}

bool crossSite(const http::Context& c) {
  if (c.Header("Sec-Fetch-Site") == "cross-site") return true;
  const std::string origin = c.Header("Origin");
  if (origin.empty()) return false;
  // "scheme://host[:port]"; the Host header holds "host[:port]".
  const size_t scheme = origin.find("://");
  if (scheme == std::string::npos) return true;
  return !boost::beast::iequals(origin.substr(scheme + 3), c.Header("Host"));
}

}  // namespace

http::Middleware withHighPriority(scheduler::Scheduler& s) {
  return [&s](http::Handler next) -> http::Handler {
    return [&s, next = std::move(next)](http::ContextPtr c, http::Done done) {
      scheduler::Submit(s, scheduler::kPriorityHigh, [next, c] {
        // The chain is synchronous: its Done has run when
        // next returns.
        common::Error result;
        next(c, [&result](common::Error err) { result = std::move(err); });
        return result;
      }).Then([done = std::move(done)](std::optional<common::Error> err) {
        done(err ? *err : errTaskFailed);
      });
    };
  };
}

namespace {

// The refusal of c by the same-site rules (names null: no Host check).
const common::Error* sameSiteRefusal(const http::Context& c, const http::HostNames* names) {
  if (crossSite(c)) return &errCrossSite;
  if (names == nullptr) return nullptr;
  const std::string host = c.Header("Host");
  if (!host.empty() && !names->Allows(host)) return &errUnknownHost;
  return nullptr;
}

http::Handler sameSiteGuard(std::shared_ptr<const http::HostNames> names, http::Handler next) {
  return [names = std::move(names), next = std::move(next)](http::ContextPtr c, http::Done done) {
    const common::Error* refusal = sameSiteRefusal(*c, names.get());
    if (refusal == nullptr) return next(std::move(c), std::move(done));
    const auto* response = refusal->As<errorResponse>();
    std::string body;
    WriteJson(*response, &body);
    c->SendJson(response->Status, std::move(body));
    done({});
  };
}

}  // namespace

http::Handler sameSiteOnly(http::Handler next) { return sameSiteGuard(nullptr, std::move(next)); }

http::Handler sameSiteOnly(std::shared_ptr<const http::HostNames> names, http::Handler next) {
  return sameSiteGuard(std::move(names), std::move(next));
}

http::Handler withCashServerLists(std::shared_ptr<handler> h, scheduler::Scheduler& s) {
  return [h = std::move(h), &s](http::ContextPtr c, http::Done done) {
    boost::asio::post(cashServerCalls(), [h, &s, c, done = std::move(done)]() mutable {
      auto lists = std::make_shared<cashServerLists>();
      common::Error fetched = h->cashServerFetch(*c, lists.get());
      http::Handler store = withHighPriority(s)(errorHandler(
          http::Sync([h, lists, fetched = std::move(fetched)](http::Context& c) -> common::Error {
            if (fetched) return fetched;
            return h->cashServerStore(*lists, c);
          })));
      store(c, std::move(done));
    });
  };
}

}  // namespace api
