// The steps of one terminal's stream that touch records. RequestCash and
// RequestUpdate run inside one task of the collection's scheduler (so never
// two at a time) and only return values; the stream continues with them on
// its own threads. RecordFromMsg touches no storage (it reads the clock
// and reports to Connections) and runs on the stream's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "db/storage.h"
#include "db/types.h"
#include "stats/connections.h"
#include "statsapi.pb.h"

namespace stats {

// Identification: finds the registered terminal whose address is the peer's
// (see AddressFromPeer). ErrGetIp for an empty peer; the storage's error
// (db::ErrCashNotFound for an unknown address) otherwise.
common::Error RequestCash(db::Storage* storage, std::string_view peer, db::CashWithStore* out);

// One request cycle: checks that the terminal still exists with the address
// that identified the stream (else ErrCashChanged), then builds the five
// requests (ads, documents, interventions, positions, sessions), each asking
// for records after the newest stored one of its kind (sessions: the newest
// begin) with max_count = limit. A failed look-up ends the cycle: out then
// holds the requests built before it and its error is returned.
common::Error RequestUpdate(db::Storage* storage, const db::CashWithStore& cash, uint32_t limit,
                            std::vector<StatsRequest>* out);

// Converts one received message into the record to store for the terminal
// cashid and logs it at trace level. A message with no record set gives
// nullopt and logs nothing. A record outside the bounds of stats/bounds.h
// is not to be stored: nullopt, and it is counted in connections. A record
// dated too far ahead waits for a later request cycle: the first one flags
// the terminal's clock with one warning; any other refusal is one warning
// naming the terminal, the field and the value.
std::optional<db::Record> RecordFromMsg(int64_t cashid, const Stat& msg, Connections& connections);

}  // namespace stats
