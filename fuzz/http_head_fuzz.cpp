// A request as the connection reads it: Boost.Beast's parser with the
// server's limits, the framing rules, then the request's path, query and
// headers as the handlers see them.
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>

#include "http/framing.h"
#include "http/request_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace bhttp = boost::beast::http;
  bhttp::request_parser<bhttp::string_body> parser;
  parser.body_limit(64 * 1024);
  parser.eager(true);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_header_done()) return 0;
  if (!http::TransferEncodingAccepted(parser.get())) return 0;
  http::RequestContext ctx(parser.release(), nullptr);
  (void)ctx.Query("q");
  (void)ctx.Header("Origin");
  return 0;
}
