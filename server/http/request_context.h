// The framework's Context: one request as read by a connection, and the
// answer being built for it.
//
// Thread safety: used by one thread at a time (see http.h); the connection
// reads the answer only after the outermost Done.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/http.h"
#include "http/strand_gate.h"

namespace http {

class RequestContext final : public Context {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;

  RequestContext(Request request, std::shared_ptr<StrandGate> gate,
                 std::string remote_address = {});

  const std::string& Method() const override { return method_; }
  const std::string& Path() const override { return path_; }
  const std::string& RawPath() const override { return raw_path_; }
  std::string Query(std::string_view name) const override;
  std::string Param(std::string_view name) const override;
  const std::string& Route() const override { return route_; }
  std::string Header(std::string_view name) const override;
  const std::string& Body() const override { return request_.body(); }
  const std::string& RemoteAddress() const override { return remote_address_; }
  common::Error BindJson(std::optional<nlohmann::json>* out) const override;

  void Send(int status, std::string content_type, std::string body) override;
  void SetHeader(std::string name, std::string value) override;
  int Status() const override { return status_; }
  bool Sent() const override { return sent_; }
  const std::string& ResponseBody() const override { return body_; }
  std::string ResponseHeader(std::string_view name) const override;

  // Set by the router for the matched route.
  void SetRoute(std::string pattern, std::vector<std::pair<std::string, std::string>> params) {
    route_ = std::move(pattern);
    params_ = std::move(params);
  }
  const Request& request() const { return request_; }
  const std::shared_ptr<StrandGate>& gate() const { return gate_; }
  // The answer, taken by the connection once the handler is done.
  boost::beast::http::fields& response_fields() { return fields_; }
  std::string& response_body() { return body_; }

 private:
  Request request_;
  std::shared_ptr<StrandGate> gate_;
  std::string remote_address_;
  std::string method_;
  std::string raw_path_;
  std::string path_;
  std::vector<std::pair<std::string, std::string>> query_;
  std::vector<std::pair<std::string, std::string>> params_;
  std::string route_;

  int status_ = 200;
  bool sent_ = false;
  boost::beast::http::fields fields_;
  std::string body_;
};

// Wraps done so that the continuation runs on ctx's connection strand.
Done ResumeOnStrand(const ContextPtr& ctx, Done done);

// A handler that hands next a Done resuming on the connection's strand.
Handler OnStrand(Handler next);

}  // namespace http
