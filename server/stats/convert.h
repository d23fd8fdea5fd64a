// Conversions from the wire messages of statsapi.proto to the storage
// records. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/time.h"
#include "db/types.h"
#include "stats/wire.h"
#include "statsapi.pb.h"

namespace stats {

// One record of each kind for the terminal cashid. Enumeration numbers pass
// unchecked; Document.duration_not_acceptable is not kept; a Session's
// duration is not part of the record.
db::Ad AdFromProto(int64_t cashid, const Ad& in);
db::Document DocumentFromProto(int64_t cashid, const Document& in);
std::vector<db::DocumentPayment> PaymentsFrom(
    const google::protobuf::RepeatedPtrField<Document::Payment>& in);
db::Intervention InterventionFromProto(int64_t cashid, const Intervention& in);
db::Position PositionFromProto(int64_t cashid, const Position& in);
db::Session SessionFromProto(int64_t cashid, const Session& in);

// Payments as compact JSON: [{"code":1,"type":2,"sum":100}], [] when empty.
std::string PaymentsJson(const std::vector<db::DocumentPayment>& payments);

}  // namespace stats
