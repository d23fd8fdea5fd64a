// The answers of the fleet status routes: each terminal of the catalogue
// with what the collection knows of its calls and the times of its newest
// stored records, and the addresses that connected and matched no terminal.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "db/types.h"
#include "stats/connections.h"

namespace api {

// One terminal: /api/cash/:id/state, and an element of the list.
//   state  "online" (a call is open), "offline", or "never" (no call since
//          the server started and nothing stored);
//   since  online: the call opened at; offline: the last call closed at
//          (null without a call since the start).
// peer, last_cycle, last_record and received are those of the open call,
// else of the last one (null and zeros without a call). clock_ahead: while
// the terminal's records wait because its clock runs ahead, how far (at
// least, nanoseconds); else null.
// store_open: whether the terminal's store is open now (always, for a store
// without opening hours). open_silence: how much of the store's opening
// time (nanoseconds) has passed since the newest stored record, counted
// over at most the last kSilenceDays (all the time since, for a store
// without hours); null when nothing is stored. delivering: the open call's
// records are still arriving (one came within kDelivering): a terminal
// catching up on its backlog.
// problem: whether the terminal needs a look (IsProblem).
struct cashStateResponse {
  db::CashNewest Cash;
  std::optional<stats::CallState> Call;
  bool StoreOpen = true;
  std::optional<common::Duration> OpenSilence;
  bool Delivering = false;
  bool Problem = false;
};

// The state of a terminal as the fleet status names it: "online",
// "offline" or "never".
std::string_view ConnectionOf(const cashStateResponse& s);

// Whether the terminal needs a look: its clock runs ahead (its records
// wait); or, while its store is open and its call is not delivering, it is
// offline, never connected, has stored nothing, or has been silent for
// more than `silent` of its store's opening time.
bool IsProblem(const cashStateResponse& s, common::Duration silent);

// The silence after which a terminal is a problem when the request names
// none.
inline constexpr common::Duration kDefaultSilent = 2 * common::kHour;

// /api/cash/state/counts: the terminals by state, the problems among them,
// and the unknown addresses: what the navigation shows, without the list.
struct cashStateCountsResponse {
  common::Time Now;
  int64_t Online = 0, Offline = 0, Never = 0, Problems = 0, Unknown = 0;
};
common::Error WriteJson(const cashStateCountsResponse& v, std::string* out);

inline constexpr int64_t kSilenceDays = 31;
inline constexpr common::Duration kDelivering = common::kMinute;
common::Error WriteJson(const cashStateResponse& v, std::string* out);

// /api/cash/state: the server's clock, the terminals, the unknown addresses
// (the latest attempt first).
struct cashStateListResponse {
  common::Time Now;
  std::vector<cashStateResponse> List;
  std::vector<stats::UnknownAddress> Unknown;
};
common::Error WriteJson(const cashStateListResponse& v, std::string* out);

}  // namespace api
