// The server's rules for a request's framing beyond Boost.Beast's parser.
// Pure functions; safe from any thread.
#pragma once

#include <boost/beast/http/fields.hpp>

namespace http {

// RFC 9112: a request's Transfer-Encoding must end in chunked, and this
// server decodes no other coding, so "chunked" once is the one list taken
// (or no Transfer-Encoding at all).
bool TransferEncodingAccepted(const boost::beast::http::fields& fields);

}  // namespace http
