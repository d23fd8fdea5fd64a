#include "api/cashserver.h"

#include <curl/curl.h>

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/string.hpp>
#include <charconv>
#include <memory>
#include <string>

#include "api/errors.h"
#include "api/types.h"
#include "http/host_names.h"

namespace api {
namespace {

using nlohmann::json;

struct curlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What one call received.
struct answer {
  std::string body;
  std::string statusLine;  // "401 Unauthorized": the last status line seen
  size_t limit = 0;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* a = static_cast<answer*>(user);
  const size_t n = size * count;
  // Returning less than n makes libcurl stop with CURLE_WRITE_ERROR.
  if (a->body.size() + n > a->limit) return 0;
  a->body.append(data, n);
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* a = static_cast<answer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    const size_t space = line.find(' ');
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    a->statusLine = std::string(line);
  }
  return n;
}

// The JSON body, or the parse failure as an error.
common::Error parseJson(const std::string& text, json* out) {
  try {
    *out = json::parse(text);
  } catch (const json::exception& e) {
    return common::Error::New(e.what());
  }
  return {};
}

// A non-200 answer: the cash server's own error, when it is one.
common::Error fromCsError(const answer& a) {
  json j;
  csError cs;
  common::Error err = parseJson(a.body, &j);
  if (!err) err = ReadJson(j, &cs);
  if (err || cs.ErrorClassName.empty()) {
    Log().Error("ответ не похож на ответ кассового сервера");
    return errCashServerBadNetwork;
  }
  if (cs.ErrorClassName == "AccessDeniedException") return errCashServerAccessDenied;
  return errCashServerFailed;
}

// The port text of an address, 1-65535.
bool portNumber(std::string_view text, int* port) {
  if (text.empty() || text.size() > 5) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *port);
  return ec == std::errc() && end == text.data() + text.size() && *port >= 1 && *port <= 65535;
}

}  // namespace

common::Error cashServerBaseUrl(std::string_view address, std::string* url) {
  // The scheme typed, if any: the cash server behind TLS is asked over https.
  std::string_view scheme = "http://";
  for (std::string_view typed : {"http://", "https://"}) {
    if (address.size() >= typed.size() &&
        boost::beast::iequals(boost::beast::string_view(address.data(), typed.size()),
                              boost::beast::string_view(typed.data(), typed.size()))) {
      scheme = typed;
      address.remove_prefix(typed.size());
      break;
    }
  }
  if (address.ends_with('/')) address.remove_suffix(1);
  std::string_view host = address;
  std::string_view port;
  boost::system::error_code ec;
  if (address.starts_with('[')) {
    const size_t close = address.find(']');
    if (close == std::string_view::npos) return errCashServerBadUrl;
    host = address.substr(0, close + 1);
    const std::string_view rest = address.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return errCashServerBadUrl;
      port = rest.substr(1);
      if (port.empty()) return errCashServerBadUrl;
    }
    boost::asio::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), ec);
    if (ec) return errCashServerBadUrl;
  } else {
    if (const size_t colon = address.find(':'); colon != std::string_view::npos) {
      host = address.substr(0, colon);
      port = address.substr(colon + 1);
      if (port.empty()) return errCashServerBadUrl;
    }
    boost::asio::ip::make_address_v4(std::string(host), ec);
    if (ec && !http::IsHostName(host)) return errCashServerBadUrl;
  }
  int number = kCashServerDefaultPort;
  if (!port.empty() && !portNumber(port, &number)) return errCashServerBadUrl;
  *url = std::string(scheme) + std::string(host) + ":" + std::to_string(number);
  return {};
}

std::string withoutCredentials(std::string_view url) {
  // Each "scheme://" may begin an authority (an address typed with its
  // own scheme stands behind "http://"), as may the start of the text.
  std::string out(url);
  for (size_t host = 0; host != std::string::npos;) {
    const size_t end = std::min(out.find_first_of("/?#", host), out.size());
    const size_t at = out.rfind('@', end == 0 ? 0 : end - 1);
    if (at != std::string::npos && at >= host && at < end) out.erase(host, at + 1 - host);
    const size_t scheme = out.find("://", host);
    host = scheme == std::string::npos ? scheme : scheme + 3;
  }
  return out;
}

std::string base64Encode(std::string_view data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = static_cast<uint8_t>(data[i]) << 16 |
                       static_cast<uint8_t>(data[i + 1]) << 8 | static_cast<uint8_t>(data[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (const size_t rest = data.size() - i; rest > 0) {
    uint32_t v = static_cast<uint8_t>(data[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(data[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string authorizationBasic(std::string_view user, std::string_view password) {
  std::string credentials(user);
  credentials += ':';
  credentials += password;
  return "Basic " + base64Encode(credentials);
}

common::Error restPostJson(const std::string& url, const std::string& authorization,
                           const std::string& body, const jsonDecoder& decode,
                           const cashServerLimits& limits) {
  const std::string shown = withoutCredentials(url);
  Log().Tracef("POST запрос %s", shown);

  // Thread-safe in this libcurl; made once, kept for the process.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  std::unique_ptr<CURLU, curlDeleter> parsed(curl_url());
  std::unique_ptr<CURL, curlDeleter> curl(curl_easy_init());
  if (global != CURLE_OK || !parsed || !curl) {
    Log().Errorf("POST %s: %s", shown, "libcurl initialisation failed");
    return errorResponse::New(500, "error.internal", "libcurl initialisation failed");
  }
  if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    Log().Errorf("POST %s: %s", shown, curl_url_strerror(rc));
    return errCashServerBadUrl;
  }

  std::unique_ptr<curl_slist, curlDeleter> headers;
  bool headersComplete = true;
  for (const std::string& line : {std::string("Content-Type: application/json; charset=UTF-8"),
                                  std::string("Accept: application/json; charset=UTF-8"),
                                  "Authorization: " + authorization, std::string("Expect:")}) {
    curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
    if (appended == nullptr) {
      headersComplete = false;
      break;
    }
    (void)headers.release();  // appended is the same list, one entry longer
    headers.reset(appended);
  }

  answer a;
  a.limit = limits.MaxAnswerBytes;
  char cause[CURL_ERROR_SIZE] = "";
  CURL* h = curl.get();
  const bool configured =
      headersComplete && curl_easy_setopt(h, CURLOPT_CURLU, parsed.get()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.Connect.count())) ==
          CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.Total.count())) ==
          CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) ==
          CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &a) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HEADERDATA, &a) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_ERRORBUFFER, cause) == CURLE_OK;
  if (!configured) {
    Log().Errorf("POST %s: %s", shown, "libcurl options refused");
    return errorResponse::New(500, "error.internal", "libcurl options refused");
  }

  if (CURLcode rc = curl_easy_perform(h); rc != CURLE_OK) {
    Log().Errorf("POST %s: %s", shown, cause[0] != '\0' ? cause : curl_easy_strerror(rc));
    return rc == CURLE_URL_MALFORMAT ? errCashServerBadUrl : errCashServerBadNetwork;
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

  if (status != 200) {
    Log().Errorf("POST ответ: %s", a.statusLine.empty() ? std::to_string(status) : a.statusLine);
    return fromCsError(a);
  }
  json j;
  common::Error err = parseJson(a.body, &j);
  if (!err) err = decode(j);
  if (err) {
    Log().Errorf("POST %s: ответ не похож на ответ кассового сервера: %s", shown, err);
    return errCashServerBadNetwork;
  }
  return {};
}

}  // namespace api
