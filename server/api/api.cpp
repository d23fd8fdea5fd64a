#include "api/api.h"

#include <memory>

#include "api/errors.h"
#include "api/handler.h"
#include "api/wrappers.h"

namespace api {
namespace {

// Answers every request that no route takes with the server's not-found
// error, inside both middleware.
const http::Handler notFound = http::Sync([](http::Context&) { return http::NotFound(); });

}  // namespace

common::Error Init(http::Server& server, db::Storage* storage, scheduler::Scheduler& s) {
  auto h = std::make_shared<handler>(storage);

  http::Group& api = server.NewGroup("/api");
  api.Use(withHighPriority(s));
  api.Use(errorHandler);
  http::Group& cash = api.SubGroup("/cash");
  http::Group& store = api.SubGroup("/store");

  cash.Post("/list", plain(h, &handler::cashList));
  cash.Post("/add", plain(h, &handler::cashAdd));
  cash.Post("/add/multiple/cashserver", plain(h, &handler::cashAddCashServer));
  cash.Post("/:id/edit", withCashId(h, &handler::cashEdit));
  cash.Post("/:id/remove", withCashId(h, &handler::cashRemove));
  cash.Post("/:id/stats", withCashIdAndStatsParam(h, &handler::cashStats));
  cash.Post("/:id/ad", withCashIdAndStatsParam(h, &handler::cashAd));
  cash.Post("/:id/document", withCashIdAndStatsParam(h, &handler::cashDocument));
  cash.Post("/:id/position", withCashIdAndStatsParam(h, &handler::cashPosition));
  cash.Post("/:id/intervention", withCashIdAndStatsParam(h, &handler::cashIntervention));
  cash.Post("/:id/message", withCashIdAndStatsParam(h, &handler::cashMessage));
  cash.Post("/:id/session", withCashIdAndStatsParam(h, &handler::cashSession));
  cash.Post("/:id", withCashId(h, &handler::cash));

  store.Post("/list", plain(h, &handler::storeList));
  store.Post("/add", plain(h, &handler::storeAdd));
  store.Post("/:id/edit", withStoreId(h, &handler::storeEdit));
  store.Post("/:id/remove", withStoreId(h, &handler::storeRemove));
  store.Post("/:id", withStoreId(h, &handler::store));

  api.Post("/stats", withStatsParams(h, &handler::stats));
  api.Post("/ad", withStatsParams(h, &handler::ad));
  api.Post("/ad/playlist/:playlist", withStatsParams(h, &handler::adPlaylist));
  api.Post("/ad/:name", withStatsParams(h, &handler::adName));
  api.Post("/intervention", withStatsParams(h, &handler::intervention));
  api.Post("/intervention/:type", withStatsParams(h, &handler::interventionType));
  api.Post("/document", withStatsParams(h, &handler::document));
  api.Post("/position", withStatsParams(h, &handler::position));
  api.Post("/message", withStatsParams(h, &handler::messageStats));
  api.Post("/message/:text", withStatsParams(h, &handler::messageText));
  api.Post("/session", withStatsParams(h, &handler::session));

  api.Any("", notFound);
  cash.Any("", notFound);
  store.Any("", notFound);
  return {};
}

}  // namespace api
