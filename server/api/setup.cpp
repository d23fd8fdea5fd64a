/*
 * Serves a fixed JSON answer made once from the given settings, so requests do no work beyond
 * sending it.
 */
#include "api/setup.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace api {

MoreRoutes SetupRoutes(std::string grpc_address, common::Duration request_interval) {
  // Dividing by kSecond drops any part of a second. The ordered type keeps the members as written
  // here.
  const std::string body = nlohmann::ordered_json{
      {"grpc_address", std::move(grpc_address)},
      {"request_interval", request_interval / common::kSecond},
  }.dump();
  return [body](http::Group& api, const Layers& layers) {
    api.Post("/setup", layers.read(http::Sync([body](http::Context& c) {
               c.SendJson(200, body);
               return common::Error{};
             })));
  };
}

}  // namespace api
