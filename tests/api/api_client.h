// Small helpers for talking to the API of a running server in tests.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server_process.h"

namespace apitest {

using Json = nlohmann::ordered_json;

struct Answer {
  int status = 0;
  std::string content_type;
  std::string body;
  Json json;  // discarded when the body is not JSON
};

inline Answer Call(const testsupport::ServerProcess& server, const std::string& method,
                   const std::string& target, const std::string& body = "",
                   const std::string& content_type = "application/json") {
  std::map<std::string, std::string> headers;
  if (!content_type.empty()) headers["Content-Type"] = content_type;
  testsupport::HttpResponse r =
      testsupport::HttpCall(server.http_address(), method, target, body, headers);
  return {r.status, r.Header("Content-Type"), r.body, Json::parse(r.body, nullptr, false)};
}

inline Answer Post(const testsupport::ServerProcess& server, const std::string& target,
                   const std::string& body = "") {
  return Call(server, "POST", target, body);
}

// The keys of a JSON object, in their order.
inline std::vector<std::string> Keys(const Json& j) {
  std::vector<std::string> keys;
  if (j.is_object()) {
    for (const auto& item : j.items()) keys.push_back(item.key());
  }
  return keys;
}

// The tail of a log line of the API's logger: "DEBUG - Api      - <message>".
inline std::string ApiLine(const std::string& level, const std::string& message) {
  std::string line = level;
  line.resize(5, ' ');
  return line + " - Api      - " + message + "\n";
}

// How often needle occurs in text.
inline size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace apitest
