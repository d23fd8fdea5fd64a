/*
 * Wraps a handler so that the security headers go onto the context before next runs, because ctx
 * is moved into that call and gone afterwards.
 */
#include "http/security.h"

#include <utility>

namespace http {

Middleware SecurityHeaders() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](ContextPtr ctx, Done done) {
      ctx->SetHeader("Content-Security-Policy", kContentSecurityPolicy);
      ctx->SetHeader("X-Content-Type-Options", "nosniff");
      ctx->SetHeader("X-Frame-Options", "DENY");
      ctx->SetHeader("Referrer-Policy", "same-origin");
      next(std::move(ctx), std::move(done));
    };
  };
}

}  // namespace http
