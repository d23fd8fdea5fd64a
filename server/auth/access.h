// Access control: the users of the users file, their sessions and the
// limit on failed sign-ins, plus the HTTP forms of credentials (the session
// cookie and HTTP Basic). Off unless USERS_FILE names a users file.
//
// Thread safety: every member may be called from any number of threads.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/attempts.h"
#include "auth/sessions.h"
#include "auth/users.h"
#include "common/error.h"

namespace auth {

inline constexpr const char* kCookieName = "scostat_session";

struct Options {
  // Add "Secure" to the session cookie: set when a TLS proxy stands in
  // front (the browser then sends the cookie over HTTPS only).
  bool secure_cookie = false;
};

class Access {
 public:
  Access(std::vector<User> users, Options options);

  // Reads USERS_FILE and SESSION_COOKIE_SECURE. *out stays null when
  // USERS_FILE is unset or empty (access control off); a users file that
  // cannot be read or parsed fails.
  static common::Error FromEnv(std::unique_ptr<Access>* out);

  struct SignIn {
    std::optional<User> user;      // set on success
    std::chrono::seconds wait{0};  // non-zero: refused unchecked, too many failures
  };
  // Checks name and password from client (its address); slow (crypt's cost
  // on purpose), so not for an I/O thread. Failures are counted for the
  // name from this client and for the name from every client (see
  // Attempts); a success clears both. Refused without a check while the
  // name must wait from this client, or while the name must wait and this
  // client has itself failed with it: so a guesser is slowed wherever it
  // comes from (each further address gets one guess), while a client that
  // has not failed with the name, its owner from elsewhere, is never
  // refused for another's guesses, nor are other names from the guesser's
  // address (behind a proxy every client has the proxy's address).
  SignIn Check(const std::string& name, std::string_view password, const std::string& client);

  Sessions& sessions() { return sessions_; }

  // The Set-Cookie value that starts token's session, and the one that
  // ends it in the browser.
  std::string SessionCookie(const std::string& token) const;
  std::string ClearedCookie() const;

 private:
  std::vector<User> users_;
  Options options_;
  // Checked for unknown names, so that they take as long as known ones.
  std::string decoy_hash_;
  Attempts attempts_;
  Sessions sessions_;
};

// The session token in a Cookie header; empty when absent.
std::string CookieToken(std::string_view cookie_header);

struct BasicCredentials {
  std::string name;
  std::string password;
};
// The name and password of an "Authorization: Basic ..." header; none for
// another scheme or a malformed value.
std::optional<BasicCredentials> ParseBasic(std::string_view authorization);

}  // namespace auth
