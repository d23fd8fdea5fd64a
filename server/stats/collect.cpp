/*
 * Finds the terminal behind a connection, builds the requests for its new records and turns its
 * answers into records fit to store. RequestCash comes first: the terminal it finds is what
 * RequestUpdate checks again in each cycle, and its id is what RecordFromMsg puts into the
 * records. RequestUpdate reads the newest stored record of each kind and sends its date as the
 * lower limit, so what has been stored decides what is asked next. RecordFromMsg converts a
 * message, checks it against the bounds and reports a refusal to Connections. Storing the returned
 * record is left to the caller.
 */
#include "stats/collect.h"

#include <string>

#include "stats/bounds.h"
#include "stats/convert.h"
#include "stats/log.h"
#include "stats/peer.h"
#include "stats/stats.h"

namespace stats {
namespace {

using logger::Dur;
using logger::Level;

// Sets the date through mutable_after, which makes the field present even when it holds the epoch.
// The limit is passed on unchanged, zero included.
void SetLimits(const common::Time& after, uint32_t limit, Limits* out) {
  TimeToProto(after, out->mutable_after());
  out->set_max_count(limit);
}

// Each Convert* turns one wire message into its record and logs the record
// at trace level.

db::Ad ConvertAd(int64_t cashid, const Ad& in) {
  db::Ad ad = AdFromProto(cashid, in);
  Log().Tracef(
      "Реклама: cashid=%d date=%s duration=%s name=%s path=%s index=%d target_duration=%s "
      "screen=%d playlist_name=%s",
      ad.Cashid, ad.Date, Dur{ad.Duration}, ad.Name, ad.Path, ad.Index, Dur{ad.TargetDuration},
      ad.ScreenIndex, ad.PlaylistName);
  return ad;
}

db::Document ConvertDocument(int64_t cashid, const Document& in) {
  db::Document doc = DocumentFromProto(cashid, in);
  // Arguments are evaluated before the call, so without this check PaymentsJson would build its
  // text for each document even with tracing off.
  if (Log().Enabled(Level::kTrace)) {
    Log().Tracef(
        "Документ: cashid=%d date=%s duration=%s durationForming=%s durationPayment=%s "
        "durationProcessing=%s durationAccessTest=%s durationAttendantMode=%s sum=%d "
        "positions=%d help=%t cashier=%t bags=%d clientCard=%t closed=%t payments=%s",
        doc.Cashid, doc.Date, Dur{doc.Duration}, Dur{doc.DurationForming}, Dur{doc.DurationPayment},
        Dur{doc.DurationProcessing}, Dur{doc.DurationAccessTest}, Dur{doc.DurationAttendantMode},
        doc.Sum, doc.Positions, doc.Help, doc.Cashier, doc.Bags, doc.ClientCard, doc.Closed,
        PaymentsJson(doc.Payments));
  }
  return doc;
}

db::Intervention ConvertIntervention(int64_t cashid, const Intervention& in) {
  db::Intervention iv = InterventionFromProto(cashid, in);
  // Keeps the two name look-ups from running when tracing is off. Conversion comes before
  // CheckRecord, so the type and status may still hold values outside the enumerations here.
  if (Log().Enabled(Level::kTrace)) {
    Log().Tracef(
        "Вмешательство: cashid=%d date=%s type=%s durationAccessTest=%s "
        "durationAttendantMode=%s checkStatus=%s message=%s",
        iv.Cashid, iv.Date, db::InterventionTypeString(iv.Type), Dur{iv.DurationAccessTest},
        Dur{iv.DurationAttendantMode}, db::CheckStatusString(iv.CheckStatus), iv.Message);
  }
  return iv;
}

db::Position ConvertPosition(int64_t cashid, const Position& in) {
  db::Position pos = PositionFromProto(cashid, in);
  Log().Tracef(
      "Позиция: cashid=%d date=%s cashier=%t edit=%t barcode=%s fractional=%t fromScales=%t "
      "visualVerify=%t bypassWeightControl=%t minAge=%d fuzzyWeight=%t lowWeight=%t "
      "weightError=%t notFound=%t durationWeighting=%s durationAdding=%s durationPlaced=%s",
      pos.Cashid, pos.Date, pos.InCashier, pos.InEdit, pos.Barcode, pos.Fractional, pos.FromScales,
      pos.VisualVerify, pos.BypassWeightControl, pos.MinAge, pos.FuzzyWeight, pos.LowWeight,
      pos.WrongWeight, pos.NotFound, Dur{pos.DurationWeighting}, Dur{pos.DurationAdding},
      Dur{pos.DurationPlaced});
  return pos;
}

db::Session ConvertSession(int64_t cashid, const Session& in) {
  db::Session s = SessionFromProto(cashid, in);
  // The terminal's own duration is shown but not kept: the storage derives
  // it from begin and end.
  Log().Tracef("Сессия: cashid=%d begin=%s end=%s duration=%s", s.Cashid, s.Begin, s.End,
               Dur{DurationFromProto(in.duration())});
  return s;
}

// Picks the converter by the member set in the message. No bounds are checked here; nullopt means
// only that no known member was set.
std::optional<db::Record> Convert(int64_t cashid, const Stat& msg) {
  switch (msg.stat_case()) {
    case Stat::kAd:
      return ConvertAd(cashid, msg.ad());
    case Stat::kDocument:
      return ConvertDocument(cashid, msg.document());
    case Stat::kIntervention:
      return ConvertIntervention(cashid, msg.intervention());
    case Stat::kPosition:
      return ConvertPosition(cashid, msg.position());
    case Stat::kSession:
      return ConvertSession(cashid, msg.session());
    case Stat::STAT_NOT_SET:
      break;
  }
  return std::nullopt;
}

}  // namespace

common::Error RequestCash(db::Storage* storage, std::string_view peer, db::CashWithStore* out) {
  // Checked before the storage is asked, so an empty peer gets its own error and not that of an
  // unknown address.
  if (peer.empty()) return ErrGetIp;
  std::string address = AddressFromPeer(peer);
  Log().Debugf("Новое соединение: %s", address);
  // An error converts to true. out is read below only after a successful look-up.
  if (common::Error err = storage->CashByAddress(address, out)) return err;
  Log().Debugf("Chasid адреса %s = %d", address, out->Id);
  return {};
}

common::Error RequestUpdate(db::Storage* storage, const db::CashWithStore& cash, uint32_t limit,
                            std::vector<StatsRequest>* out) {
  db::CashWithStore current;
  // The look-up comes first, so current is compared only when it was filled. A failure of any kind
  // in this look-up is reported as ErrCashChanged. Only the address is compared: a changed name or
  // store does not end the stream.
  if (storage->CashById(cash.Id, &current) || current.Address != cash.Address) {
    return ErrCashChanged;
  }
  Log().Debugf("Запрос новых данных с кассы (cashid=%d)", cash.Id);

  db::Ad ad;
  // With no ad stored the look-up still succeeds and leaves the date at the epoch, so the first
  // cycle asks from there. The other kinds work the same way.
  if (common::Error err = storage->AdLast(cash.Id, &ad)) return err;
  // Appended only once the look-up has succeeded, so a failure never leaves a half-filled request
  // in out. out is not cleared first: the caller passes it empty.
  SetLimits(ad.Date, limit, out->emplace_back().mutable_ads()->mutable_limits());

  db::Document doc;
  if (common::Error err = storage->DocumentLast(cash.Id, &doc)) return err;
  SetLimits(doc.Date, limit, out->emplace_back().mutable_documents()->mutable_limits());

  db::Intervention iv;
  if (common::Error err = storage->InterventionLast(cash.Id, &iv)) return err;
  SetLimits(iv.Date, limit, out->emplace_back().mutable_interventions()->mutable_limits());

  db::Position pos;
  if (common::Error err = storage->PositionLast(cash.Id, &pos)) return err;
  SetLimits(pos.Date, limit, out->emplace_back().mutable_positions()->mutable_limits());

  db::Session session;
  if (common::Error err = storage->SessionLast(cash.Id, &session)) return err;
  // Sessions are followed by their begin. A long session may end after a newer one has begun, so
  // the end would not mark the newest.
  SetLimits(session.Begin, limit, out->emplace_back().mutable_sessions()->mutable_limits());
  return {};
}

std::optional<db::Record> RecordFromMsg(int64_t cashid, const Stat& msg, Connections& connections) {
  std::optional<db::Record> record = Convert(cashid, msg);
  if (!record) return std::nullopt;
  // The clock is read for each record, so one refused as ahead can pass when it is sent again
  // later.
  std::optional<Refusal> refused = CheckRecord(*record, common::Time::Now());
  if (!refused) return record;
  // The position of the record's type in db::Record; it serves both as the counter's kind and as
  // the index into kRecordKindNames.
  const size_t kind = record->index();
  const bool ahead = refused->reason == reason::kAhead;
  // Called for every refusal, since it also counts them. The distance is passed only for a date
  // ahead, so other refusals leave the terminal's clock state alone.
  const bool flagged = connections.Refused(cashid, kind, refused->field, refused->reason,
                                           ahead ? std::optional(refused->ahead) : std::nullopt);
  // Three outcomes: the first record ahead warns about the clock, a further one ahead is counted
  // without a log line, and any other refusal warns with its field.
  if (flagged) {
    Log().Warnf(
        "Часы кассы (cashid=%d) спешат не меньше чем на %s: её записи с датой позже часов "
        "сервера будут приняты, когда их время наступит",
        cashid, Dur{refused->ahead});
  } else if (!ahead) {
    Log().Warnf("Запись кассы (cashid=%d) отброшена: поле %s.%s: %s", cashid,
                db::kRecordKindNames[kind], refused->field, refused->detail);
  }
  // The caller gets the same nullopt as for an empty message; the difference shows only in the
  // counts and the log.
  return std::nullopt;
}

}  // namespace stats
