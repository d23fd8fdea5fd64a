// A simulated terminal's record history: an endless sequence of customer
// sessions, deterministic for (seed, terminal, start). Session s begins in
// the s-th five-minute slot after start; during it the customer scans
// positions, may call for an attendant (interventions) and closes a receipt
// with its payments; until the next session the screen shows adverts of the
// playlist of the time of day. Every record carries nanoseconds, and the
// times of one kind strictly increase.
//
// Thread safety: none; one History per terminal.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/time.h"
#include "statsapi.pb.h"

namespace sim {

// The record kinds, in the order the server asks for them.
enum class Kind { kAd = 0, kDocument, kIntervention, kPosition, kSession };
constexpr int kKinds = 5;
// "ads", "documents", "interventions", "positions", "sessions".
const char* KindName(Kind kind);
// The kind of a request, or nullopt when no member is set.
std::optional<Kind> KindOf(const stats::StatsRequest& request);
// The kind of a record, or nullopt when no member is set.
std::optional<Kind> KindOf(const stats::Stat& stat);

struct Record {
  common::Time time;  // date, or a session's begin
  stats::Stat stat;
};

class History {
 public:
  // Five minutes: one session per slot.
  static constexpr common::Duration kSlot = 5 * common::kMinute;

  History(uint64_t seed, uint64_t terminal, common::Time start);

  // The oldest record of kind strictly after `after` and not after `until`.
  std::optional<Record> After(Kind kind, common::Time after, common::Time until);
  // Every record of kind not after until, oldest first: what a terminal
  // with this history holds at until.
  std::vector<Record> Through(Kind kind, common::Time until);

 private:
  struct Visit {
    int64_t index = -1;
    std::array<std::vector<Record>, kKinds> records;  // per kind, by time
  };

  // Nanoseconds since the epoch at which session s begins.
  int64_t BeginOf(int64_t s) const;
  const Visit& VisitAt(int64_t s);
  void Generate(int64_t s, Visit* out) const;

  uint64_t seed_;
  uint64_t terminal_;
  int64_t start_ns_;
  // The last sessions generated. A look-up reads the session before its
  // time's slot and that slot's, and a terminal asks for its five kinds
  // from different points: room for all of them keeps them from evicting
  // each other (and generating sessions again and again).
  std::array<Visit, 16> cache_;
  size_t next_slot_ = 0;
};

}  // namespace sim
