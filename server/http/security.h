// Security headers for everything the HTTP port answers, above all the
// console's pages: a Content-Security-Policy that lets the built console
// load its own scripts, styles, images and API calls and nothing from
// elsewhere, and forbids framing; no MIME sniffing; no framing for older
// browsers either; the referrer only within this site.
//
// Pure values; safe from any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace http {

// The console's script and style files come from this server only. The
// component library writes its theme into a style element and components
// set style attributes, hence 'unsafe-inline' for styles (never for
// scripts).
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self' data:; connect-src 'self'; object-src 'none'; "
    "base-uri 'self'; form-action 'self'; frame-ancestors 'none'";

// Content-Security-Policy, X-Content-Type-Options: nosniff,
// X-Frame-Options: DENY and Referrer-Policy: same-origin, for
// ServerOptions::answer_headers, which puts them on every answer: error
// answers and the connection's own refusals (400, 413, 431) included.
std::vector<std::pair<std::string, std::string>> SecurityHeaders();

}  // namespace http
