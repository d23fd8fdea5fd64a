// Adapters from the handler shapes of handler.h to HTTP handlers, the
// priority, same-site and import middleware.
//
// Every adapter runs synchronously: it calls Done before it returns.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "api/handler.h"
#include "api/paging.h"
#include "api/types.h"
#include "common/error.h"
#include "common/parse.h"
#include "http/host_names.h"
#include "http/http.h"
#include "scheduler/scheduler.h"

namespace api {

// Middleware: runs the rest of the chain as one task of s at high priority
// (SchedulerHigh), and calls Done from the task's completion with the
// chain's error, so the I/O thread never waits. The chain must be
// synchronous (call its Done before it returns): compose it directly, not
// through the framework's Group::Use. A task that never ran (cancelled) is
// an error.
http::Middleware withHighPriority(scheduler::Scheduler& s);

// Refuses a request that a browser sends on behalf of a page of another
// site (so that such a page cannot use the API with the operator's
// browser) with errCrossSite, before any task is submitted: an Origin
// header whose host and port differ from the Host header (or "null"), or
// "Sec-Fetch-Site: cross-site". Requests without these headers (curl, the
// terminals' tools) pass.
http::Handler sameSiteOnly(http::Handler next);

// sameSiteOnly for a route that changes anything, which also refuses with
// errUnknownHost a Host header that is not one of names: a page whose own
// name was pointed at the server (DNS rebinding) is same-origin with it,
// but sends its own name. A request without Host (HTTP/1.0 only; browsers
// always send one) passes.
http::Handler sameSiteOnly(std::shared_ptr<const http::HostNames> names, http::Handler next);

// The import from the cash server. Binding and the two calls wait for the
// cash server (up to their time limits), so they run on a small pool of
// threads of their own, neither on an I/O thread nor in a scheduler task;
// then only the catalogue writes and the answer run as one task of s at
// high priority, through errorHandler, which also answers a failure of the
// first step. While the calls wait, other requests and the collection go
// on.
http::Handler withCashServerLists(std::shared_ptr<handler> h, scheduler::Scheduler& s);

template <class T>
using idMethod = common::Error (handler::*)(int64_t, http::Context&, T*);
template <class T>
using idPeriodMethod = common::Error (handler::*)(int64_t, const Time&, const Time&, T*);
template <class T>
using periodMethod = common::Error (handler::*)(const baseStatsRequest&, http::Context&, T*);

// A plain handler: it writes its own answer.
inline http::Handler plain(std::shared_ptr<handler> h,
                           common::Error (handler::*fn)(http::Context&)) {
  return http::Sync([h = std::move(h), fn](http::Context& c) { return ((*h).*fn)(c); });
}

namespace internal {

// Reads the path parameter "id" (badId when common::ParseInt64 refuses it),
// calls fn(id, context, &value) and answers the value.
template <class T, class Fn>
http::Handler withId(const common::Error& badId, Fn fn) {
  return http::Sync([badId, fn = std::move(fn)](http::Context& c) -> common::Error {
    const std::optional<int64_t> id = common::ParseInt64(c.Param("id"));
    if (!id) return badId;
    T out{};
    if (common::Error err = fn(*id, c, &out)) return err;
    return sendJson(c, out);
  });
}

}  // namespace internal

// An id handler on a /api/cash route: a bad id is errCashBadId.
template <class T>
http::Handler withCashId(std::shared_ptr<handler> h, idMethod<T> fn) {
  return internal::withId<T>(errCashBadId,
                             [h = std::move(h), fn](int64_t id, http::Context& c, T* out) {
                               return ((*h).*fn)(id, c, out);
                             });
}

// An id handler on a /api/store route: a bad id is errStoreBadId.
template <class T>
http::Handler withStoreId(std::shared_ptr<handler> h, idMethod<T> fn) {
  return internal::withId<T>(errStoreBadId,
                             [h = std::move(h), fn](int64_t id, http::Context& c, T* out) {
                               return ((*h).*fn)(id, c, out);
                             });
}

// A period handler: the body (period and store) is bound into a
// baseStatsRequest first.
template <class T>
http::Handler withStatsParams(std::shared_ptr<handler> h, periodMethod<T> fn) {
  return http::Sync([h = std::move(h), fn](http::Context& c) -> common::Error {
    baseStatsRequest period;
    if (common::Error err = bind(*h, c, &period)) return err;
    T out{};
    if (common::Error err = ((*h).*fn)(period, c, &out)) return err;
    return sendJson(c, out);
  });
}

// withStatsParams for a route with a per-terminal list: the body's paging
// members page the answer's list.
template <class T, class E>
http::Handler withStatsParams(std::shared_ptr<handler> h, periodMethod<T> fn,
                              std::vector<E> T::*list) {
  return http::Sync([h = std::move(h), fn, list](http::Context& c) -> common::Error {
    baseStatsRequest period;
    if (common::Error err = bind(*h, c, &period)) return err;
    listPage page;
    if (common::Error err = readListPage(c, &page)) return err;
    T out{};
    if (common::Error err = ((*h).*fn)(period, c, &out)) return err;
    return sendPaged(c, page, list, out);
  });
}

// An id-and-period handler on a /api/cash route: withCashId around the
// binding of the body, so the id is examined first.
template <class T>
http::Handler withCashIdAndStatsParam(std::shared_ptr<handler> h, idPeriodMethod<T> fn) {
  return internal::withId<T>(
      errCashBadId, [h = std::move(h), fn](int64_t id, http::Context& c, T* out) -> common::Error {
        baseStatsRequest period;
        if (common::Error err = bind(*h, c, &period)) return err;
        return ((*h).*fn)(id, period.From, period.To, out);
      });
}

}  // namespace api
