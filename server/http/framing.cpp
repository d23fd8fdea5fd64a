#include "http/framing.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>

namespace http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

bool TransferEncodingAccepted(const bhttp::fields& fields) {
  size_t codings = 0;
  bool only_chunked = true;
  const auto [first, last] = fields.equal_range(bhttp::field::transfer_encoding);
  for (auto field = first; field != last; ++field) {
    for (const auto& coding : bhttp::token_list(field->value())) {
      ++codings;
      only_chunked = only_chunked && beast::iequals(coding, "chunked");
    }
  }
  return codings == 0 || (codings == 1 && only_chunked);
}

bool HostFieldAccepted(const bhttp::request_header<>& request) {
  const size_t hosts = request.count(bhttp::field::host);
  return request.version() >= 11 ? hosts == 1 : hosts <= 1;
}

}  // namespace http
