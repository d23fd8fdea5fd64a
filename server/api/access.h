// Access control on the API (see auth/access.h): who may call a route, and
// the routes that sign in and out.
//
// A request is authenticated by its session cookie or, for scripts, by
// HTTP Basic (checked on every request, so at crypt's cost each time).
// Without either: 401 error.auth.required; wrong Basic credentials: 401
// error.auth.invalid; a client or name that failed too often: 429
// error.auth.tooManyAttempts with Retry-After; a viewer on an admin route:
// 403 error.auth.forbidden. Password checks run on threads of their own,
// never on an I/O thread.
//
// Thread safety: the handlers may run on any number of threads at once.
#pragma once

#include "auth/access.h"
#include "http/http.h"

namespace api {

// next for the users of role (an admin may do what a viewer may); next
// itself when access is null (access control off).
http::Handler requireRole(auth::Access* access, auth::Role role, http::Handler next);

// The caller's name on a route that requireRole let through: the
// session's user, else the name of its HTTP Basic credentials; "" when
// access is null (access control off).
std::string callerName(auth::Access* access, const http::Context& c);

// POST /me on the /api group: {"enabled":false} when access is null
// (access control off; the console then asks for no sign-in), else
// {"enabled":true,"name":...,"role":"viewer"|"admin"} of the caller, or
// 401. With access set also /login ({"name","password"} → the same answer
// as /me and the session cookie) and /logout (ends the cookie's session,
// answers {}). /me passes through read, the two others through change
// (the same-site checks, see sameSiteOnly).
void accessRoutes(http::Group& api, auth::Access* access,
                  const std::function<http::Handler(http::Handler)>& read,
                  const std::function<http::Handler(http::Handler)>& change);

}  // namespace api
