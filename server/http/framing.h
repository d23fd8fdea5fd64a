// The server's rules for a request's framing beyond Boost.Beast's parser.
// Pure functions; safe from any thread.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>

namespace http {

// RFC 9112: a request's Transfer-Encoding must end in chunked, and this
// server decodes no other coding, so "chunked" once is the one list taken
// (or no Transfer-Encoding at all).
bool TransferEncodingAccepted(const boost::beast::http::fields& fields);

// RFC 9112: an HTTP/1.1 request carries exactly one Host field, an
// HTTP/1.0 one at most one.
bool HostFieldAccepted(const boost::beast::http::request_header<>& request);

}  // namespace http
