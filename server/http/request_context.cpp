/*
 * Presents one parsed request to handlers as a Context and buffers the answer they give. The
 * constructor splits the target once, so later lookups only scan stored pairs. Send and SetHeader
 * just fill members, and nothing here writes to the network. The strand helpers wrap a Done so
 * that a completion from another thread goes through the connection's gate.
 */
#include "http/request_context.h"

#include <algorithm>
#include <cctype>

#include "http/url.h"

namespace http {
namespace {

namespace beast = boost::beast;

std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }
beast::string_view BeastView(std::string_view text) { return {text.data(), text.size()}; }

// The size check comes first because std::equal reads prefix.size() characters of text. The casts
// keep bytes above 127 from reaching std::tolower as negative values, which is undefined.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

RequestContext::RequestContext(Request request, std::shared_ptr<StrandGate> gate,
                               std::string remote_address)
    : request_(std::move(request)), gate_(std::move(gate)), remote_address_(std::move(remote_address)) {
  method_ = std::string(request_.method_string());
  std::string_view target = View(request_.target());
  size_t question = target.find('?');
  // Without a '?' question is npos and substr takes the whole target. "/a?x=1" gives the raw path
  // "/a" and the query text "x=1".
  raw_path_ = std::string(target.substr(0, question));
  if (question != std::string_view::npos) query_ = ParseQuery(target.substr(question + 1));
  // An undecodable path keeps its raw form here; the router and the static
  // files answer it with 400.
  path_ = PercentDecode(raw_path_).value_or(raw_path_);
}

// The first pair wins when a name is repeated. A missing name and an empty value both give an
// empty string.
std::string RequestContext::Query(std::string_view name) const {
  for (const auto& [key, value] : query_) {
    if (key == name) return value;
  }
  return {};
}

std::string RequestContext::Param(std::string_view name) const {
  for (const auto& [key, value] : params_) {
    if (key == name) return value;
  }
  return {};
}

std::string RequestContext::Header(std::string_view name) const {
  return std::string(View(request_[BeastView(name)]));
}

// An empty body succeeds before the content type is looked at and leaves *out untouched, so the
// caller can tell "no body" from a parsed value.
common::Error RequestContext::BindJson(std::optional<nlohmann::json>* out) const {
  const std::string& body = request_.body();
  if (body.empty()) return {};
  // Only the prefix is compared, so parameters may follow, as in "application/json;
  // charset=utf-8".
  if (!StartsWithNoCase(View(request_[beast::http::field::content_type]), "application/json")) {
    return UnsupportedMediaType();
  }
  try {
    *out = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return common::Error::Make<HttpError>(400, std::string("Bad Request: ") + e.what());
  }
  return {};
}

void RequestContext::Send(int status, std::string content_type, std::string body) {
  status_ = status;
  // An empty type leaves the field as it was, so a Content-Type set earlier through SetHeader
  // stays.
  if (!content_type.empty()) fields_.set(boost::beast::http::field::content_type, content_type);
  body_ = std::move(body);
  sent_ = true;
}

void RequestContext::SetHeader(std::string name, std::string value) { fields_.set(name, value); }

std::string RequestContext::ResponseHeader(std::string_view name) const {
  return std::string(View(fields_[BeastView(name)]));
}

Done ResumeOnStrand(const ContextPtr& ctx, Done done) {
  auto* request_context = dynamic_cast<RequestContext*>(ctx.get());
  // A context of another making has no strand to return to.
  if (request_context == nullptr) return done;
  // The closure holds the gate and not the context, so a late Done does not keep the request
  // alive. The inner lambda copies done because the wrapper may be called more than once.
  return [gate = request_context->gate(), done = std::move(done)](common::Error err) {
    gate->Run([done, err = std::move(err)] { done(err); });
  };
}

Handler OnStrand(Handler next) {
  return [next = std::move(next)](ContextPtr ctx, Done done) {
    // This must come before the next line, which moves ctx away: the gate is read through ctx.
    Done resumed = ResumeOnStrand(ctx, std::move(done));
    next(std::move(ctx), std::move(resumed));
  };
}

}  // namespace http
