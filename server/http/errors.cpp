// The framework's error values and the synchronous handler adapter.
#include <fmt/format.h>

#include "http/http.h"

namespace http {

std::string HttpError::Message() const {
  return fmt::format("code={}, message={}", status_, text_);
}

common::Error NotFound() {
  static const common::Error kNotFound = common::Error::Make<HttpError>(404, "Not Found");
  return kNotFound;
}

common::Error UnsupportedMediaType() {
  static const common::Error kUnsupported =
      common::Error::Make<HttpError>(415, "Unsupported Media Type");
  return kUnsupported;
}

int ErrorStatus(const common::Error& err) {
  const auto* http_error = err.As<HttpError>();
  return http_error ? http_error->status() : 500;
}

Handler Sync(std::function<common::Error(Context&)> fn) {
  return [fn = std::move(fn)](ContextPtr ctx, Done done) { done(fn(*ctx)); };
}

}  // namespace http
