/*
 * Builds a new list of fixed header pairs on each call, from constants alone.
 */
#include "http/security.h"

namespace http {

std::vector<std::pair<std::string, std::string>> SecurityHeaders() {
  return {{"Content-Security-Policy", kContentSecurityPolicy},
          {"X-Content-Type-Options", "nosniff"},
          {"X-Frame-Options", "DENY"},
          {"Referrer-Policy", "same-origin"}};
}

}  // namespace http
