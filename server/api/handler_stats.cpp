// The statistics routes: one storage call each.
#include "api/errors.h"
#include "api/handler.h"

namespace api {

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

common::Error handler::cashIntervention(int64_t id, const Time& from, const Time& to,
                                        db::InterventionStats* out) {
  return storage_->CashInterventionStats(id, from, to, out);
}

common::Error handler::cashMessage(int64_t id, const Time& from, const Time& to,
                                   db::MessageStats* out) {
  return storage_->CashMessageStats(id, from, to, out);
}

common::Error handler::cashSession(int64_t id, const Time& from, const Time& to,
                                   db::CashSessionList* out) {
  return storage_->CashSessionList(id, from, to, out);
}

common::Error handler::stats(const Time& from, const Time& to, http::Context&, db::Stats* out) {
  return storage_->Stats(from, to, out);
}

common::Error handler::ad(const Time& from, const Time& to, http::Context&, db::AdStats* out) {
  return storage_->AdStats(from, to, out);
}

common::Error handler::adPlaylist(const Time& from, const Time& to, http::Context& c,
                                  db::AdStatsPlaylist* out) {
  return storage_->AdStatsByPlaylist(c.Param("playlist"), from, to, out);
}

common::Error handler::adName(const Time& from, const Time& to, http::Context& c,
                              db::AdStatsName* out) {
  return storage_->AdStatsByName(c.Param("name"), from, to, out);
}

common::Error handler::intervention(const Time& from, const Time& to, http::Context&,
                                    db::InterventionStats* out) {
  return storage_->InterventionStats(from, to, out);
}

common::Error handler::interventionType(const Time& from, const Time& to, http::Context& c,
                                        db::InterventionTypeStats* out) {
  db::InterventionType type = 0;
  if (common::Error err = db::InterventionTypeParse(c.Param("type"), &type)) {
    Log().Debug(err);
    return errBadInterventionType;
  }
  return storage_->InterventionStatsByType(type, from, to, out);
}

common::Error handler::document(const Time& from, const Time& to, http::Context&,
                                db::DocumentStats* out) {
  return storage_->DocumentStats(from, to, out);
}

common::Error handler::position(const Time& from, const Time& to, http::Context&,
                                db::PositionStats* out) {
  return storage_->PositionStats(from, to, out);
}

common::Error handler::messageStats(const Time& from, const Time& to, http::Context&,
                                    db::MessageStats* out) {
  return storage_->MessageStats(from, to, out);
}

common::Error handler::messageText(const Time& from, const Time& to, http::Context& c,
                                   db::MessageStatsText* out) {
  return storage_->MessageStatsByText(c.Param("text"), from, to, out);
}

common::Error handler::session(const Time& from, const Time& to, http::Context&,
                               db::SessionStats* out) {
  return storage_->SessionStats(from, to, out);
}

}  // namespace api
