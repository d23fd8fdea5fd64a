#include "http/echo_logger.h"

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

#include "common/time.h"
#include "logger/color.h"

namespace http {
namespace {

constexpr size_t kExcerptLimit = 128;
// At trace level: bodies may be megabytes long (a whole catalogue), and
// every one would be written to the log twice.
constexpr size_t kTraceExcerptLimit = 4096;
constexpr std::string_view kPasswordKey = "\"password\"";
constexpr std::string_view kCut = "...";
constexpr common::Duration kSlow = 20 * common::kMillisecond;
constexpr common::Duration kVerySlow = 500 * common::kMillisecond;

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the JSON value starting at body[i]: a string up to its closing
// quote, anything else up to the next ',', '}' or ']'.
size_t ValueEnd(std::string_view body, size_t i) {
  if (body[i] == '"') {
    for (size_t j = i + 1; j < body.size(); ++j) {
      if (body[j] == '\\') {
        ++j;
      } else if (body[j] == '"') {
        return j + 1;
      }
    }
    return body.size();
  }
  size_t end = body.find_first_of(",}]", i);
  if (end == std::string_view::npos) end = body.size();
  while (end > i && IsJsonSpace(body[end - 1])) --end;
  return end;
}

// The first limit bytes of the masked body, "..." appended when it was
// longer.
std::string Excerpt(const std::string& body, size_t limit) {
  const std::string shown = MaskPasswords(body);
  if (shown.size() <= limit) return shown;
  std::string excerpt;
  excerpt.reserve(limit + kCut.size());
  excerpt.append(shown, 0, limit);
  excerpt.append(kCut);
  return excerpt;
}

// Whether the JSON string token (quotes included, escapes undone) is the
// key "password".
bool IsPasswordKey(std::string_view token) {
  if (token.find('\\') == std::string_view::npos) return token == kPasswordKey;
  const nlohmann::json key = nlohmann::json::parse(token, nullptr, false);
  return key.is_string() && key.get_ref<const std::string&>() == "password";
}

// The JSON string token with the user information of an address
// ("user:secret@host", possibly after "scheme://") replaced by "***"; the
// token unchanged when it holds none.
std::string WithoutUserInfo(std::string_view token) {
  size_t authority = token.find("://");
  authority = authority == std::string_view::npos ? 1 : authority + 3;
  const size_t at = token.find('@', authority);
  if (at == std::string_view::npos) return std::string(token);
  const std::string_view info = token.substr(authority, at - authority);
  if (info.find(':') == std::string_view::npos || info.find('/') != std::string_view::npos) {
    return std::string(token);
  }
  return std::string(token.substr(0, authority)) + "***" + std::string(token.substr(at));
}

color::Text StatusText(int status) {
  return status == 200 ? color::Green("200") : color::Red(std::to_string(status));
}

color::Text LatencyText(common::Duration latency) {
  std::string text = common::FormatDuration(latency);
  if (latency > kVerySlow) return color::Red(std::move(text));
  if (latency > kSlow) return color::Yellow(std::move(text));
  return color::Magenta(std::move(text));
}

}  // namespace

std::string MaskPasswords(std::string_view body) {
  std::string out;
  size_t done = 0;
  // Every string token is skipped whole; one followed by ':' is a key.
  for (size_t at = body.find('"'); at != std::string_view::npos; at = body.find('"', at)) {
    const size_t end = ValueEnd(body, at);
    size_t i = end;
    while (i < body.size() && IsJsonSpace(body[i])) ++i;
    if (i >= body.size() || body[i] != ':') {
      // A value: an address in it keeps its host, not its credentials.
      out.append(body.substr(done, at - done));
      out.append(WithoutUserInfo(body.substr(at, end - at)));
      done = at = end;
      continue;
    }
    if (!IsPasswordKey(body.substr(at, end - at))) {
      at = end;
      continue;
    }
    ++i;
    while (i < body.size() && IsJsonSpace(body[i])) ++i;
    if (i >= body.size()) break;
    const size_t value_end = ValueEnd(body, i);
    out.append(body.substr(done, i - done));
    out.append("\"***\"");
    done = value_end;
    at = value_end;
  }
  out.append(body.substr(done));
  return out;
}

Middleware EchoLogger() { return EchoLogger(logger::Logger("Echo")); }

Middleware EchoLogger(logger::Logger log) {
  auto shared = std::make_shared<const logger::Logger>(std::move(log));
  return [shared](Handler next) -> Handler {
    if (!shared->Enabled(logger::Level::kDebug)) return next;
    return [shared, next = std::move(next)](ContextPtr ctx, Done done) {
      const size_t limit =
          shared->Enabled(logger::Level::kTrace) ? kTraceExcerptLimit : kExcerptLimit;
      shared->Debugf("Запрос path=%s request=%s", color::Blue(ctx->Path()),
                     color::Black(Excerpt(ctx->Body(), limit)));
      auto start = std::chrono::steady_clock::now();
      next(ctx, [shared, ctx, start, done = std::move(done)](common::Error err) {
        common::Duration latency = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count();
        int status = err ? ErrorStatus(err) : ctx->Status();
        shared->Debugf("Ответ path=%s status=%s latency=%s", color::Blue(ctx->Path()),
                       StatusText(status), LatencyText(latency));
        done(err);
      });
    };
  };
}

}  // namespace http
