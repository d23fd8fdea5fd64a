#include "http/echo_logger.h"

#include <chrono>
#include <memory>

#include "common/time.h"
#include "logger/color.h"

namespace http {
namespace {

constexpr size_t kExcerptLimit = 128;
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

std::string Excerpt(const std::string& body, bool whole) {
  std::string masked;
  std::string_view shown = body;
  if (body.find("\"password\"") != std::string::npos) {
    masked = MaskPasswords(body);
    shown = masked;
  }
  if (whole || shown.size() <= kExcerptLimit) return std::string(shown);
  std::string excerpt;
  excerpt.reserve(kExcerptLimit + kCut.size());
  excerpt.append(shown.substr(0, kExcerptLimit));
  excerpt.append(kCut);
  return excerpt;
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
  static constexpr std::string_view kKey = "\"password\"";
  std::string out;
  size_t done = 0;
  for (size_t at = body.find(kKey); at != std::string_view::npos; at = body.find(kKey, at)) {
    size_t i = at + kKey.size();
    while (i < body.size() && IsJsonSpace(body[i])) ++i;
    if (i >= body.size() || body[i] != ':') {
      at = i;
      continue;
    }
    ++i;
    while (i < body.size() && IsJsonSpace(body[i])) ++i;
    if (i >= body.size()) break;
    size_t end = ValueEnd(body, i);
    out.append(body.substr(done, i - done));
    out.append("\"***\"");
    done = end;
    at = end;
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
      bool whole = shared->Enabled(logger::Level::kTrace);
      shared->Debugf("Запрос path=%s request=%s", color::Blue(ctx->Path()),
                     color::Black(Excerpt(ctx->Body(), whole)));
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
