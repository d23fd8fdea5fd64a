/*
 * Copies wire messages field by field into storage records, stamping each with the terminal's id,
 * which the message itself does not supply. Times and durations go through the shared helpers, so
 * their rules for absent and negative values hold alike for all kinds; other values are copied
 * without checks. DocumentFromProto takes its payments from PaymentsFrom, and PaymentsJson turns
 * such a list into text.
 */
#include "stats/convert.h"

#include <fmt/format.h>

namespace stats {

db::Ad AdFromProto(int64_t cashid, const Ad& in) {
  db::Ad ad;
  ad.Cashid = cashid;
  // An absent date reads as a default timestamp, so the record is dated at the epoch.
  ad.Date = TimeFromProto(in.date());
  ad.Duration = DurationFromProto(in.duration());
  ad.Name = in.name();
  ad.Path = in.path();
  ad.Index = in.index();
  ad.TargetDuration = DurationFromProto(in.target_duration());
  ad.ScreenIndex = in.screen();
  ad.PlaylistName = in.playlist_name();
  return ad;
}

std::vector<db::DocumentPayment> PaymentsFrom(
    const google::protobuf::RepeatedPtrField<Document::Payment>& in) {
  std::vector<db::DocumentPayment> payments;
  payments.reserve(in.size());
  // Payments keep the order of the message, and an empty list gives an empty vector.
  for (const Document::Payment& p : in) {
    db::DocumentPayment payment;
    payment.Code = p.code();
    payment.Type = p.type();
    payment.Sum = p.sum();
    payments.push_back(payment);
  }
  return payments;
}

db::Document DocumentFromProto(int64_t cashid, const Document& in) {
  db::Document doc;
  doc.Cashid = cashid;
  doc.Date = TimeFromProto(in.date());
  doc.Duration = DurationFromProto(in.duration());
  doc.DurationForming = DurationFromProto(in.duration_forming());
  doc.DurationPayment = DurationFromProto(in.duration_payment());
  doc.DurationProcessing = DurationFromProto(in.duration_processing());
  doc.DurationAccessTest = DurationFromProto(in.duration_access_test());
  doc.DurationAttendantMode = DurationFromProto(in.duration_attendant_mode());
  doc.Sum = in.sum();
  doc.Payments = PaymentsFrom(in.payments());
  // The count as the terminal sent it; it is not derived from position records.
  doc.Positions = in.positions_count();
  doc.Help = in.help();
  doc.Cashier = in.cashier();
  doc.Bags = in.bags();
  // The field itself is named has_client_card, so this reads its value and is not protobuf's
  // generated presence test.
  doc.ClientCard = in.has_client_card();
  doc.Closed = in.closed();
  return doc;
}

db::Intervention InterventionFromProto(int64_t cashid, const Intervention& in) {
  db::Intervention out;
  out.Cashid = cashid;
  out.Date = TimeFromProto(in.date());
  out.Type = in.type();
  out.DurationAccessTest = DurationFromProto(in.duration_access_test());
  out.DurationAttendantMode = DurationFromProto(in.duration_attendant_mode());
  out.CheckStatus = in.check_status();
  out.Message = in.message();
  return out;
}

db::Position PositionFromProto(int64_t cashid, const Position& in) {
  db::Position pos;
  pos.Cashid = cashid;
  pos.Date = TimeFromProto(in.date());
  pos.InCashier = in.in_cashier();
  pos.InEdit = in.in_edit();
  pos.Barcode = in.barcode();
  pos.Fractional = in.fractional();
  pos.FromScales = in.weight_from_scales();
  pos.VisualVerify = in.visual_verify();
  pos.BypassWeightControl = in.bypass_weightcontrol();
  pos.MinAge = in.age();
  pos.FuzzyWeight = in.fuzzy_weight();
  pos.LowWeight = in.low_weight();
  // The names differ on the two sides: weight_error fills WrongWeight, as age fills MinAge above.
  pos.WrongWeight = in.weight_error();
  pos.NotFound = in.not_found();
  pos.DurationWeighting = DurationFromProto(in.duration_weighting());
  pos.DurationAdding = DurationFromProto(in.duration_adding());
  pos.DurationPlaced = DurationFromProto(in.duration_placed());
  return pos;
}

db::Session SessionFromProto(int64_t cashid, const Session& in) {
  db::Session s;
  s.Cashid = cashid;
  // Begin and end are taken independently; their order is not compared here.
  s.Begin = TimeFromProto(in.begin());
  s.End = TimeFromProto(in.end());
  return s;
}

std::string PaymentsJson(const std::vector<db::DocumentPayment>& payments) {
  std::string out = "[";
  for (size_t i = 0; i < payments.size(); ++i) {
    if (i > 0) out += ',';
    // Doubled braces print as single ones in fmt. The values are numbers, so no JSON escaping is
    // needed: code -2, type 7, sum 100 gives {"code":-2,"type":7,"sum":100}.
    fmt::format_to(std::back_inserter(out), R"({{"code":{},"type":{},"sum":{}}})", payments[i].Code,
                   payments[i].Type, payments[i].Sum);
  }
  out += ']';
  return out;
}

}  // namespace stats
