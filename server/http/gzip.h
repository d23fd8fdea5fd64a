// Response compression.
//
// Every answer gets "Vary: Accept-Encoding". When the request's
// Accept-Encoding mentions "gzip" and the answer has a body, the body is
// gzip-compressed at the given level (1 fastest to 9 smallest), answered
// with "Content-Encoding: gzip" and chunked, without Content-Length; a
// missing Content-Type is first detected from the uncompressed bytes. A body
// that is already gzip-encoded (a precompressed file) is sent as it is, also
// chunked. Left as they are: empty bodies, bodies in another encoding,
// partial answers (206, whose Content-Range counts the bytes as they were),
// and errors, which the framework answers plainly.
// A compressor that fails ends the request with a 500 error.
//
// Compressors are kept in a pool and reset for reuse.
//
// Thread safety: the middleware may run on any number of threads at once.
#pragma once

#include "http/http.h"

namespace http {

inline constexpr int kGzipLevel = 5;

Middleware Gzip(int level = kGzipLevel);

}  // namespace http
