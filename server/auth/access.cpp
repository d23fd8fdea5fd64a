/*
 * Decides whether a name and password may sign in, and turns session tokens and Basic headers to
 * and from their HTTP text. Check asks the failure table first, then hashes, then records the
 * outcome under two keys. A user it returns can start a session in sessions(); SessionCookie wraps
 * that session's token and CookieToken reads it back from a later request. The user list is filled
 * at construction and only read afterwards, so Check searches it without a lock.
 */
#include "auth/access.h"

#include <algorithm>
#include <boost/beast/core/detail/base64.hpp>
#include <cctype>
#include <cstdlib>

#include "auth/password.h"

namespace auth {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char above 127 may be, hence the
    // casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The keys of the two failure counts: one per name from one client, one
// per name from every client. The client comes first: an address holds no
// newline, so no two pairs share a key.
std::string PairKey(const std::string& client, const std::string& name) {
  return "p:" + client + "\n" + name;
}
std::string NameKey(const std::string& name) { return "n:" + name; }

}  // namespace

Access::Access(std::vector<User> users, Options options)
    : users_(std::move(users)),
      options_(options),
      decoy_hash_(HashPassword(RandomToken()).value_or("")) {}

common::Error Access::FromEnv(std::unique_ptr<Access>* out) {
  // Cleared first, so a failed load leaves null as well.
  out->reset();
  const char* path = std::getenv("USERS_FILE");
  if (path == nullptr || *path == '\0') return {};
  std::vector<User> users;
  if (common::Error err = LoadUsers(path, &users)) return err;
  const char* secure = std::getenv("SESSION_COOKIE_SECURE");
  Options options{.secure_cookie = secure != nullptr && std::string_view(secure) == "1"};
  *out = std::make_unique<Access>(std::move(users), options);
  return {};
}

Access::SignIn Access::Check(const std::string& name, std::string_view password,
                             const std::string& client) {
  const std::string pair = PairKey(client, name);
  const std::string name_key = NameKey(name);
  std::chrono::seconds wait = attempts_.Wait(pair);
  // The name's wait applies once this client has failed. After five failures from A, B's first try
  // still goes through; if it fails, the name's count is 6 and B must wait 2 s.
  if (attempts_.Failures(pair) > 0) wait = std::max(wait, attempts_.Wait(name_key));
  if (wait.count() > 0) return SignIn{.user = std::nullopt, .wait = wait};

  const User* found = nullptr;
  for (const User& u : users_) {
    if (u.name == name) found = &u;
  }
  // CheckPassword must stay left of the &&: with the null test first, an unknown name would skip
  // the hash and answer sooner.
  const bool ok =
      CheckPassword(password, found != nullptr ? found->hash : decoy_hash_) && found != nullptr;
  if (!ok) {
    attempts_.Failed(pair);
    attempts_.Failed(name_key);
    return {};
  }
  attempts_.Succeeded(pair);
  attempts_.Succeeded(name_key);
  // The copy still carries the hash; Sessions::Start drops it.
  return SignIn{.user = *found, .wait = std::chrono::seconds(0)};
}

std::string Access::SessionCookie(const std::string& token) const {
  std::string cookie =
      std::string(kCookieName) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
  if (options_.secure_cookie) cookie += "; Secure";
  return cookie;
}

std::string Access::ClearedCookie() const {
  // Name and Path must match those of SessionCookie, or the browser keeps the old cookie.
  std::string cookie = std::string(kCookieName) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict";
  if (options_.secure_cookie) cookie += "; Secure";
  return cookie;
}

std::string CookieToken(std::string_view header) {
  while (!header.empty()) {
    const size_t end = header.find(';');
    const std::string_view pair = Trim(header.substr(0, end));
    // Moved on before the name test, so every pass shortens the header and the last pair leaves it
    // empty.
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == kCookieName) {
      return std::string(pair.substr(eq + 1));
    }
  }
  return {};
}

std::optional<BasicCredentials> ParseBasic(std::string_view authorization) {
  authorization = Trim(authorization);
  const size_t space = authorization.find(' ');
  if (space == std::string_view::npos ||
      !EqualsIgnoringCase(authorization.substr(0, space), "basic")) {
    return std::nullopt;
  }
  const std::string_view encoded = Trim(authorization.substr(space + 1));
  namespace b64 = boost::beast::detail::base64;
  std::string decoded(b64::decoded_size(encoded.size()), '\0');
  const auto [written, read] = b64::decode(decoded.data(), encoded.data(), encoded.size());
  // Only the padding may follow what was decoded.
  if (encoded.find_first_not_of('=', read) != std::string_view::npos) return std::nullopt;
  decoded.resize(written);
  // The first colon splits, so "anna:pa:ss" gives "anna" and "pa:ss".
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return BasicCredentials{.name = decoded.substr(0, colon), .password = decoded.substr(colon + 1)};
}

}  // namespace auth
