#include "api/api.h"

#include <memory>

#include "api/access.h"
#include "api/errors.h"
#include "api/handler.h"
#include "api/wrappers.h"

namespace api {
namespace {

// Answers every request that no route takes with the server's not-found
// error.
const http::Handler notFound = http::Sync([](http::Context&) { return http::NotFound(); });

}  // namespace

common::Error Init(http::Server& server, db::Storage* storage, scheduler::Scheduler& s,
                   stats::Connections& connections, newest::Times* newest, auth::Access* access,
                   const http::HostNames& names, const hours::NamedZone& chain,
                   const MoreRoutes& more) {
  auto h = std::make_shared<handler>(storage, connections, newest, chain);
  auto hostNames = std::make_shared<const http::HostNames>(names);

  // Every route runs inside withHighPriority, outermost, then errorHandler
  // (the import only for its catalogue writes, see withCashServerLists).
  // The two layers are composed around each handler here rather than added
  // with Group::Use: the framework resumes each Done of a Use chain on the
  // connection's strand, which would let the chain end after its task, and
  // the whole chain, the writing of error answers included, belongs in the
  // request's task.
  const http::Middleware priority = withHighPriority(s);
  // Pages of other sites, and callers without the route's role, are
  // refused before anything is scheduled; the routes that change anything
  // (all of them an admin's) also refuse a Host that is not the server's.
  const auto route = [&priority, access](http::Handler handler) {
    return sameSiteOnly(requireRole(access, auth::Role::kViewer, priority(errorHandler(handler))));
  };
  const auto change = [hostNames](http::Handler handler) {
    return sameSiteOnly(hostNames, std::move(handler));
  };
  const auto adminRoute = [&priority, access, &change](http::Handler handler) {
    return change(requireRole(access, auth::Role::kAdmin, priority(errorHandler(handler))));
  };

  http::Group& api = server.NewGroup("/api");
  http::Group& cash = api.SubGroup("/cash");
  http::Group& store = api.SubGroup("/store");

  cash.Post("/list", route(plain(h, &handler::cashList)));
  cash.Post("/add", adminRoute(plain(h, &handler::cashAdd)));
  cash.Post("/add/multiple/cashserver",
            change(requireRole(access, auth::Role::kAdmin, withCashServerLists(h, s))));
  cash.Post("/state", route(plain(h, &handler::cashStateList)));
  cash.Post("/state/counts", route(plain(h, &handler::cashStateCounts)));
  cash.Post("/:id/edit", adminRoute(withCashId(h, &handler::cashEdit)));
  cash.Post("/:id/remove", adminRoute(withCashId(h, &handler::cashRemove)));
  cash.Post("/:id/stats", route(withCashIdAndStatsParam(h, &handler::cashStats)));
  cash.Post("/:id/ad", route(withCashIdAndStatsParam(h, &handler::cashAd)));
  cash.Post("/:id/document", route(withCashIdAndStatsParam(h, &handler::cashDocument)));
  cash.Post("/:id/position", route(withCashIdAndStatsParam(h, &handler::cashPosition)));
  cash.Post("/:id/intervention", route(withCashIdAndStatsParam(h, &handler::cashIntervention)));
  cash.Post("/:id/message", route(withCashIdAndStatsParam(h, &handler::cashMessage)));
  cash.Post("/:id/session", route(withCashIdAndStatsParam(h, &handler::cashSession)));
  cash.Post("/:id/state", route(withCashId(h, &handler::cashState)));
  cash.Post("/:id/trend", route(withCashId(h, &handler::cashTrend)));
  cash.Post("/:id", route(withCashId(h, &handler::cash)));

  store.Post("/list", route(plain(h, &handler::storeList)));
  store.Post("/add", adminRoute(plain(h, &handler::storeAdd)));
  store.Post("/ranking", route(withStatsParams(h, &handler::storeRanking)));
  store.Post("/:id/edit", adminRoute(withStoreId(h, &handler::storeEdit)));
  store.Post("/:id/remove", adminRoute(withStoreId(h, &handler::storeRemove)));
  store.Post("/:id/merge", adminRoute(withStoreId(h, &handler::storeMerge)));
  store.Post("/:id/trend", route(withStoreId(h, &handler::storeTrend)));
  store.Post("/:id", route(withStoreId(h, &handler::store)));

  api.Post("/stats", route(withStatsParams(h, &handler::stats)));
  api.Post("/ad", route(withStatsParams(h, &handler::ad)));
  api.Post("/ad/playlist/:playlist",
           route(withStatsParams(h, &handler::adPlaylist, &db::AdStatsPlaylist::Cashs)));
  api.Post("/ad/:name", route(withStatsParams(h, &handler::adName, &db::AdStatsName::Cashs)));
  api.Post("/intervention", route(withStatsParams(h, &handler::intervention)));
  api.Post("/intervention/:type", route(withStatsParams(h, &handler::interventionType,
                                                        &db::InterventionTypeStats::Cashs)));
  api.Post("/document", route(withStatsParams(h, &handler::document, &db::DocumentStats::Cashs)));
  api.Post("/position", route(withStatsParams(h, &handler::position, &db::PositionStats::Cashs)));
  api.Post("/message", route(withStatsParams(h, &handler::messageStats)));
  api.Post("/message/:text",
           route(withStatsParams(h, &handler::messageText, &db::MessageStatsText::Cashs)));
  api.Post("/session", route(withStatsParams(h, &handler::session, &db::SessionStats::Cashs)));
  api.Post("/trend", route(plain(h, &handler::trend)));
  api.Post("/kpi", route(withStatsParams(h, &handler::kpi)));

  if (more) {
    more(api, {route, adminRoute, [&change, access](http::Handler handler) {
                 return change(requireRole(access, auth::Role::kAdmin, errorHandler(handler)));
               }});
  }

  accessRoutes(
      api, access, [](http::Handler handler) { return sameSiteOnly(std::move(handler)); }, change);

  // Unknown paths below /api, and known paths with another method, pass
  // both layers too.
  api.Any("", route(notFound));
  cash.Any("", route(notFound));
  store.Any("", route(notFound));
  return {};
}

}  // namespace api
