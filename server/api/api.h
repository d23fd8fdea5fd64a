// The JSON REST API under /api: every route is POST, runs as one
// high-priority task of the scheduler, and answers JSON with
// "application/json; charset=UTF-8" (errors as {"code":...,"message":...}).
#pragma once

#include <functional>

#include "auth/access.h"
#include "common/error.h"
#include "db/storage.h"
#include "hours/chain_zone.h"
#include "http/host_names.h"
#include "http/http.h"
#include "newest/newest.h"
#include "scheduler/scheduler.h"
#include "stats/connections.h"

namespace api {

// The layers the API's own routes pass through, for routes that another
// component adds under /api: read for a viewer's route, change for an
// admin's (both running their handler as one high-priority scheduler task
// through errorHandler, so the handler must be synchronous); changeNow is
// change without the task, for an admin's route that waits on something
// other than the storage and answers when it is done. The layers hold on
// to Init's own: use them only during the call that hands them over.
struct Layers {
  std::function<http::Handler(http::Handler)> read, change, changeNow;
};
using MoreRoutes = std::function<void(http::Group& api, const Layers& layers)>;

// Registers the routes on server. Called once at start-up, before the server
// serves. storage, s and connections (the collection's record of its calls)
// must outlive the server, and access too when set: then every route needs
// a signed-in user, the catalogue changes and the import an admin, and
// /api/login and /api/logout exist (access control off, null: every route
// is open, and /api/me says so; see api/access.h). Registration itself
// cannot fail; the error result lets the entry point treat it like its
// other start-up steps. chain: the chain's zone (hours/chain_zone.h).
// newest: the newest stored record times of the fleet state, kept up to date
// by the caller's collection; it must outlive the server. more, when set,
// adds its routes to the /api group with the same layers.
common::Error Init(http::Server& server, db::Storage* storage, scheduler::Scheduler& s,
                   stats::Connections& connections, newest::Times* newest, auth::Access* access,
                   const http::HostNames& names, const hours::NamedZone& chain,
                   const MoreRoutes& more = nullptr);

}  // namespace api
