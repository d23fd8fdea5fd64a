/*
 * Signs callers in and guards handlers by role. A request with a live session passes at once;
 * otherwise its HTTP Basic credentials go to checkPassword, which works on its own threads and
 * carries on from there. The login route uses the same check and then starts a session, which
 * logout ends. Whoever holds the context and done either answers and calls done or moves both on
 * to the next handler. A null Access means sign-in is off: handlers go unguarded and /me reports
 * it.
 */
#include "api/access.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "api/handler.h"
#include "api/types.h"

namespace api {
namespace {

// Each check costs crypt's work on purpose; two threads keep a burst of
// them from taking both cores.
constexpr int kPasswordCheckThreads = 2;

boost::asio::thread_pool& passwordChecks() {
  // Never destroyed: the process may end while a check runs.
  static auto* pool = new boost::asio::thread_pool(kPasswordCheckThreads);
  return *pool;
}

// err has to hold an errorResponse, which supplies both the HTTP status and the body.
void answer(http::Context& c, const common::Error& err) {
  const auto* response = err.As<errorResponse>();
  std::string body;
  WriteJson(*response, &body);
  c.SendJson(response->Status, std::move(body));
}

// Login and /me answer with this same object. Its "enabled" is true here and false where the
// server runs without sign-in, so a client can tell the two apart.
void answerUser(http::Context& c, const auth::User& user) {
  c.SendJson(
      200,
      nlohmann::json{{"enabled", true}, {"name", user.name}, {"role", auth::RoleName(user.role)}}
          .dump());
}

using UserHandler = std::function<void(http::ContextPtr, http::Done, const auth::User&)>;

// Checks name and password off the I/O thread, then answers the refusal or
// hands the user to next.
void checkPassword(auth::Access* access, std::string name, std::string password, http::ContextPtr c,
                   http::Done done, UserHandler next) {
  // The task runs after checkPassword has returned, so it owns copies of the name and password and
  // takes over c and done. access is held as a bare pointer and has to outlive the task.
  boost::asio::post(passwordChecks(), [=, c = std::move(c), done = std::move(done),
                                       next = std::move(next)]() mutable {
    const auth::Access::SignIn result = access->Check(name, password, c->RemoteAddress());
    // Tested before the user, so a caller who has to wait is told for how long. The header has to
    // be set before answer sends the response.
    if (result.wait.count() > 0) {
      c->SetHeader("Retry-After", std::to_string(result.wait.count()));
      answer(*c, errAuthTooManyAttempts);
      return done({});
    }
    if (!result.user) {
      answer(*c, errAuthInvalid);
      return done({});
    }
    // next runs on the password thread, not the I/O thread, and keeps one of the two busy until it
    // returns.
    next(std::move(c), std::move(done), *result.user);
  });
}

// The caller's user from the session cookie or HTTP Basic, handed to next;
// otherwise the refusal is answered.
http::Handler authenticated(auth::Access* access, UserHandler next) {
  return [access, next = std::move(next)](http::ContextPtr c, http::Done done) {
    const std::string token = auth::CookieToken(c->Header("Cookie"));
    if (!token.empty()) {
      // A token with no session is not refused here: the request may still carry valid Basic
      // credentials, so a stale cookie does not lock its caller out.
      if (std::optional<auth::User> user = access->sessions().Find(token)) {
        return next(std::move(c), std::move(done), *user);
      }
    }
    if (std::optional<auth::BasicCredentials> basic =
            auth::ParseBasic(c->Header("Authorization"))) {
      // next is copied, not moved, because this handler serves many requests.
      return checkPassword(access, std::move(basic->name), std::move(basic->password), std::move(c),
                           std::move(done), next);
    }
    answer(*c, errAuthRequired);
    done({});
  };
}

}  // namespace

// Only kAdmin narrows access; with another role, whoever is signed in passes.
http::Handler requireRole(auth::Access* access, auth::Role role, http::Handler next) {
  // Decided once, when the route is set up: without Access the handler is returned as it is.
  if (access == nullptr) return next;
  return authenticated(access, [role, next = std::move(next)](http::ContextPtr c, http::Done done,
                                                              const auth::User& user) {
    if (role == auth::Role::kAdmin && user.role != auth::Role::kAdmin) {
      answer(*c, errAuthForbidden);
      return done({});
    }
    next(std::move(c), std::move(done));
  });
}

// Looks at the cookie first and then at Basic, the same order as authenticated. The Basic name is
// taken as sent, without a password check, so it stands for a known user only where requireRole
// has already let the request through.
std::string callerName(auth::Access* access, const http::Context& c) {
  if (access == nullptr) return "";
  const std::string token = auth::CookieToken(c.Header("Cookie"));
  if (!token.empty()) {
    if (std::optional<auth::User> user = access->sessions().Find(token)) return user->name;
  }
  if (std::optional<auth::BasicCredentials> basic = auth::ParseBasic(c.Header("Authorization"))) {
    return basic->name;
  }
  return "";
}

void accessRoutes(http::Group& api, auth::Access* a,
                  const std::function<http::Handler(http::Handler)>& read,
                  const std::function<http::Handler(http::Handler)>& change) {
  // Without Access only /me is registered, to say that sign-in is off; there is no login or logout
  // route.
  if (a == nullptr) {
    api.Post("/me", read(http::Sync([](http::Context& c) {
               c.SendJson(200, R"({"enabled":false})");
               return common::Error();
             })));
    return;
  }
  api.Post("/login", change([a](http::ContextPtr c, http::Done done) {
             std::optional<nlohmann::json> body;
             if (common::Error err = c->BindJson(&body)) {
               answer(*c, bindError(err));
               return done({});
             }
             // The tests go from the outside in, since the reads below need an object, and
             // get<std::string> throws on a value of another type.
             const bool bound = body && body->is_object() && body->contains("name") &&
                                (*body)["name"].is_string() && body->contains("password") &&
                                (*body)["password"].is_string();
             if (!bound) {
               answer(*c, errBind);
               return done({});
             }
             // The strings come out of body, not c, so it does not matter whether c is moved
             // before or after they are read.
             checkPassword(a, (*body)["name"].get<std::string>(),
                           (*body)["password"].get<std::string>(), std::move(c), std::move(done),
                           [a](http::ContextPtr c, http::Done done, const auth::User& user) {
                             // The cookie has to be set before answerUser sends the response.
                             c->SetHeader("Set-Cookie",
                                          a->SessionCookie(a->sessions().Start(user)));
                             answerUser(*c, user);
                             done({});
                           });
           }));
  api.Post("/logout", change([a](http::ContextPtr c, http::Done done) {
             const std::string token = auth::CookieToken(c->Header("Cookie"));
             // A request without a session is no error: the cookie is cleared and the answer is
             // 200 either way, so logging out twice works.
             if (!token.empty()) a->sessions().End(token);
             c->SetHeader("Set-Cookie", a->ClearedCookie());
             c->SendJson(200, "{}");
             done({});
           }));
  // Asks for a signed-in user but no particular role; a caller who is not signed in gets the
  // refusal from authenticated.
  api.Post("/me",
           read(authenticated(a, [](http::ContextPtr c, http::Done done, const auth::User& user) {
             answerUser(*c, user);
             done({});
           })));
}

}  // namespace api
