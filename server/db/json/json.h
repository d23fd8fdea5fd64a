// JSON forms of the storage records and statistics results, as the REST API
// sends them: keys in field order, embedded blocks flattened, maps keyed in
// ascending byte order, times in RFC 3339, durations as integer nanoseconds,
// cash-server ids never written, a store's zone as text or null and its
// hours as the object of hours::Format or null.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "common/error.h"
#include "db/types.h"

namespace db {

// Each appends the compact JSON text of the value to *out; on failure *out
// is left as it was. An InterventionStats leaves types outside 0 to 6 out
// of its breakdown.
common::Error WriteJson(const CashWithStore& v, std::string* out);
common::Error WriteJson(const Store& v, std::string* out);
common::Error WriteJson(const StoreWithCashs& v, std::string* out);
common::Error WriteJson(const Ad& v, std::string* out);
common::Error WriteJson(const Document& v, std::string* out);
common::Error WriteJson(const DocumentPayment& v, std::string* out);
common::Error WriteJson(const Intervention& v, std::string* out);
common::Error WriteJson(const Position& v, std::string* out);
common::Error WriteJson(const Session& v, std::string* out);
common::Error WriteJson(const Stats& v, std::string* out);
common::Error WriteJson(const AdStats& v, std::string* out);
common::Error WriteJson(const AdStatsName& v, std::string* out);
common::Error WriteJson(const AdStatsPlaylist& v, std::string* out);
common::Error WriteJson(const BaseDocumentStats& v, std::string* out);
common::Error WriteJson(const DocumentStats& v, std::string* out);
common::Error WriteJson(const BasePositionStats& v, std::string* out);
common::Error WriteJson(const PositionStats& v, std::string* out);
common::Error WriteJson(const SessionStats& v, std::string* out);
common::Error WriteJson(const CashSessionList& v, std::string* out);
common::Error WriteJson(const InterventionStats& v, std::string* out);
common::Error WriteJson(const InterventionTypeStats& v, std::string* out);
common::Error WriteJson(const MessageStats& v, std::string* out);
common::Error WriteJson(const MessageStatsText& v, std::string* out);

// Reads a request body already parsed as a JSON object into the record.
// Keys the record does not have are ignored; a value of the wrong JSON type
// is an error. Cash-server ids are not read, nor a store's zone and hours
// (the store routes read those themselves, api/types.h).
common::Error ReadJson(const nlohmann::json& j, CashWithStore* out);
common::Error ReadJson(const nlohmann::json& j, Store* out);

}  // namespace db
