// The statistics routes: one storage call each.
#include "api/errors.h"
#include "api/handler.h"

namespace api {

// The routes of one terminal take its id and the two times and hand them to the storage unchanged.
// Neither the order of from and to nor a zero Time is checked here.
common::Error handler::cashStats(int64_t id, const Time& from, const Time& to, db::Stats* out) {
  return storage_->CashStats(id, from, to, out);
}

common::Error handler::cashAd(int64_t id, const Time& from, const Time& to, db::AdStats* out) {
  return storage_->CashAdStats(id, from, to, out);
}

common::Error handler::cashDocument(int64_t id, const Time& from, const Time& to,
                                    db::BaseDocumentStats* out) {
  return storage_->CashDocumentStats(id, from, to, out);
}

common::Error handler::cashPosition(int64_t id, const Time& from, const Time& to,
                                    db::BasePositionStats* out) {
  return storage_->CashPositionStats(id, from, to, out);
}

// The storage's error is the return value and *out is filled by the storage alone, so nothing here
// needs undoing on failure.
common::Error handler::cashIntervention(int64_t id, const Time& from, const Time& to,
                                        db::InterventionStats* out) {
  return storage_->CashInterventionStats(id, from, to, out);
}

common::Error handler::cashMessage(int64_t id, const Time& from, const Time& to,
                                   db::MessageStats* out) {
  return storage_->CashMessageStats(id, from, to, out);
}

// Takes the same period as the other terminal routes, but the storage fills a list of sessions.
common::Error handler::cashSession(int64_t id, const Time& from, const Time& to,
                                   db::CashSessionList* out) {
  return storage_->CashSessionList(id, from, to, out);
}

// The overall routes pass p.Store through as an optional: with a value the figures cover that
// store's terminals, without one the whole fleet.
common::Error handler::stats(const baseStatsRequest& p, http::Context&, db::Stats* out) {
  return storage_->Stats(p.From, p.To, p.Store, out);
}

common::Error handler::ad(const baseStatsRequest& p, http::Context&, db::AdStats* out) {
  return storage_->AdStats(p.From, p.To, p.Store, out);
}

// The playlist comes from the route's parameter, while the period and the store come from the body
// already read into p.
common::Error handler::adPlaylist(const baseStatsRequest& p, http::Context& c,
                                  db::AdStatsPlaylist* out) {
  return storage_->AdStatsByPlaylist(c.Param("playlist"), p.From, p.To, p.Store, out);
}

// The name reaches the storage exactly as c.Param returns it; no length or emptiness check is made
// here.
common::Error handler::adName(const baseStatsRequest& p, http::Context& c, db::AdStatsName* out) {
  return storage_->AdStatsByName(c.Param("name"), p.From, p.To, p.Store, out);
}

common::Error handler::intervention(const baseStatsRequest& p, http::Context&,
                                    db::InterventionStats* out) {
  return storage_->InterventionStats(p.From, p.To, p.Store, out);
}

// The type is the one route parameter in these methods that is parsed before use, so a bad one is
// answered without a storage call.
common::Error handler::interventionType(const baseStatsRequest& p, http::Context& c,
                                        db::InterventionTypeStats* out) {
  db::InterventionType type = 0;
  if (common::Error err = db::InterventionTypeParse(c.Param("type"), &type)) {
    // The parser's own error goes to the debug log only; the client gets the fixed
    // errBadInterventionType, so the answer does not depend on the parser's wording.
    Log().Debug(err);
    return errBadInterventionType;
  }
  return storage_->InterventionStatsByType(type, p.From, p.To, p.Store, out);
}

common::Error handler::document(const baseStatsRequest& p, http::Context&, db::DocumentStats* out) {
  return storage_->DocumentStats(p.From, p.To, p.Store, out);
}

common::Error handler::position(const baseStatsRequest& p, http::Context&, db::PositionStats* out) {
  return storage_->PositionStats(p.From, p.To, p.Store, out);
}

common::Error handler::messageStats(const baseStatsRequest& p, http::Context&,
                                    db::MessageStats* out) {
  return storage_->MessageStats(p.From, p.To, p.Store, out);
}

// The message text is a route parameter too, handed on together with the period and the optional
// store.
common::Error handler::messageText(const baseStatsRequest& p, http::Context& c,
                                   db::MessageStatsText* out) {
  return storage_->MessageStatsByText(c.Param("text"), p.From, p.To, p.Store, out);
}

common::Error handler::session(const baseStatsRequest& p, http::Context&, db::SessionStats* out) {
  return storage_->SessionStats(p.From, p.To, p.Store, out);
}

}  // namespace api
