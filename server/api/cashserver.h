// The import of terminals from the cash server, the stores' back-office
// service: its address rule, authorization, the two calls it answers and
// the client that makes them (libcurl). The route's two steps are
// handler::cashServerFetch and handler::cashServerStore.
//
// Thread safety: restPostJson may run on any thread; it blocks until the
// answer or a time limit. Inside the API it runs on the import's own
// threads (withCashServerLists), outside every scheduler task, so a cash
// server that never answers holds only its import.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/error.h"

namespace api {

// Time to establish the TCP connection to the cash server.
inline constexpr std::chrono::milliseconds kCashServerConnectTimeout{5000};
// Time for one whole call, connection included.
inline constexpr std::chrono::milliseconds kCashServerTotalTimeout{30000};
// Largest answer body read; a larger one is a failed read.
inline constexpr size_t kCashServerMaxAnswerBytes = 64 * 1024 * 1024;

struct cashServerLimits {
  std::chrono::milliseconds Connect = kCashServerConnectTimeout;
  std::chrono::milliseconds Total = kCashServerTotalTimeout;
  size_t MaxAnswerBytes = kCashServerMaxAnswerBytes;
};

// The two calls: paths (after the base URL) and bodies.
inline constexpr const char* kCashServerCashListPath =
    "/CSrest/rest/v2/cashes/find?converterType=PLAIN";
inline constexpr const char* kCashServerCashListBody =
    "{\"filter\":{\"type\":{\"objectType\":\"STRING\",\"values\":[\"SST\"]}}}";
inline constexpr const char* kCashServerStoreListPath =
    "/CSrest/rest/v2/shops/findFieldMap?field=name";
inline constexpr const char* kCashServerStoreListBody = "{}";

// The port of a cash server whose address names none.
inline constexpr int kCashServerDefaultPort = 8080;

// The base URL ("http://host:port") of the cash server at address, a host
// and an optional port: a host name, an IPv4 address or an IPv6 address in
// brackets, then ":port" (1-65535; kCashServerDefaultPort when absent).
// "http://" or "https://" (any case; the URL keeps the one typed) may
// precede it and one "/" follow it. Anything else (a path, a query, user and
// password, another scheme, blanks) is errCashServerBadUrl.
common::Error cashServerBaseUrl(std::string_view address, std::string* url);

// url without the user name and password that may precede its host
// ("http://user:secret@host/..." becomes "http://host/..."), for the log.
std::string withoutCredentials(std::string_view url);

// Standard base64 (RFC 4648 alphabet, '=' padding).
std::string base64Encode(std::string_view data);

// "Basic " + base64(user ":" password).
std::string authorizationBasic(std::string_view user, std::string_view password);

// Reads a success answer's JSON into the caller's destination.
using jsonDecoder = std::function<common::Error(const nlohmann::json&)>;

// One POST of body to url with the JSON content type and accept headers and
// the Authorization value; no proxy, no redirects followed. Every error is
// an errorResponse, and none repeats what the other server sent, so that
// the import cannot read other services' answers:
//   unusable URL                                  -> errCashServerBadUrl
//   no answer, answer unreadable or too large,
//   a time limit expired, an answer that is not
//   a cash server's (a 200 whose body is not JSON
//   or fails decode, another status whose body is
//   not a cash server's error)                    -> errCashServerBadNetwork
//   other status, errorClassName "AccessDeniedException"
//                                                 -> errCashServerAccessDenied
//   other status, another cash server's error     -> errCashServerFailed
// Every failure is logged under "Api" (the status line, never the body);
// neither the authorization nor credentials in the URL are ever logged.
common::Error restPostJson(const std::string& url, const std::string& authorization,
                           const std::string& body, const jsonDecoder& decode,
                           const cashServerLimits& limits = {});

}  // namespace api
