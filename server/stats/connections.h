// What the collection knows of its calls, for the operators' view of the
// fleet: per terminal its open call (or its last one, once closed) and
// whether its clock runs ahead; the recent addresses that connected and
// matched no terminal; the records refused. Kept in memory only, from the
// start of the process. It also reaches the open calls: a terminal's newer
// call replaces the older ones, and a removed terminal's calls are ended.
//
// Thread safety: every member may be called from any thread (the streams
// report from gRPC's threads, the REST API reads). One mutex guards
// everything and is held only for a few map operations; no storage is
// touched.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "db/types.h"
#include "stats/log_throttle.h"

namespace stats {

// Why a call was ended from outside its stream.
inline const common::Error ErrCallReplaced =
    common::Error::New("Касса подключилась заново, прежнее соединение закрыто");
inline const common::Error ErrCashRemoved = common::Error::New("Касса удалена");

// One call of a terminal.
struct CallState {
  common::Time opened;                 // the call was identified
  std::optional<common::Time> closed;  // it ended; nullopt while it is open
  std::string peer;                    // the terminal's side, host:port
  // The requests of the last request cycle were handed to the call.
  std::optional<common::Time> last_cycle;
  // The last record arrived (server clock).
  std::optional<common::Time> last_record;
  // Records received on the call per kind (db::kRecordKindNames), those
  // refused as outside the bounds (stats/bounds.h) left out.
  std::array<uint64_t, db::kRecordKinds> received{};
  // The terminal's clock runs ahead: its records are refused until their
  // dates have come. How far beyond the server's clock the furthest record
  // refused since the request cycle before last was dated (a lower bound of
  // the clock's lead); nullopt while no record waits.
  std::optional<common::Duration> clock_ahead;
};

// An address that connected and matched no terminal.
struct UnknownAddress {
  std::string address;
  uint64_t attempts = 0;
  common::Time last;  // the last attempt
};

class Connections {
 public:
  // Names a call from Opened on; never 0.
  using CallId = uint64_t;
  // The unknown addresses kept: the most recently seen.
  static constexpr size_t kUnknownKept = 256;
  // An unknown address's refusals are logged at most this often.
  static constexpr std::chrono::steady_clock::duration kUnknownLogEvery = std::chrono::minutes(1);

  // Ends a call from outside its stream with err; released runs once the
  // call has no record left to store (at once when none is in flight). Runs
  // on the thread of Opened or End without the lock held; must not block.
  using Ender = std::function<void(const common::Error& err, std::function<void()> released)>;

  // A call of terminal cashid, from peer, was identified now; end ends it.
  // The address no longer counts as unknown. The terminal's calls opened
  // before are handed to the caller in *older (when given) to be ended:
  // they are the calls this one replaces.
  CallId Opened(int64_t cashid, const std::string& address, std::string peer, Ender end = nullptr,
                std::vector<Ender>* older = nullptr);
  // Ends every open call of the terminal with err (it was removed).
  void End(int64_t cashid, const common::Error& err);
  // The call's request cycle has handed its requests to it now.
  void Cycled(CallId call);
  // A record of the kind (its index in db::Record) arrived on the call now.
  void Received(CallId call, size_t kind);
  // The call ended now. Later reports of it are ignored.
  void Closed(CallId call);
  // A call from address matched no terminal now. Returns the attempts to
  // report when a log line is due (the address's first attempt, then at
  // most once per kUnknownLogEvery: the attempts since the last line), else 0.
  uint64_t Unmatched(const std::string& address);
  // A record of the kind from terminal cashid was refused now for its field
  // and reason (see stats/bounds.h); ahead: for a date beyond the server's
  // clock, by how far. True when that flags the terminal's clock as ahead,
  // which it was not. A request cycle of the terminal clears the flag when
  // no record was refused for its date since the cycle before.
  bool Refused(int64_t cashid, size_t kind, std::string_view field, std::string_view reason,
               std::optional<common::Duration> ahead);

  // The terminal's newest open call, else its last call; nullopt when it
  // had none since the start.
  std::optional<CallState> Terminal(int64_t cashid) const;
  // The same for every terminal that had a call.
  std::unordered_map<int64_t, CallState> Terminals() const;
  // The unknown addresses, the latest attempt first.
  std::vector<UnknownAddress> Unknown() const;
  // Terminals with a call open now.
  size_t Online() const;
  // Records refused so far by kind, field and reason.
  using RefusedKey = std::tuple<size_t, std::string, std::string>;
  std::map<RefusedKey, uint64_t> RefusedCounts() const;
  // Terminals whose clock is flagged as ahead now.
  size_t ClockAhead() const;

 private:
  struct Calls {
    std::vector<CallId> open;  // in the order opened
    std::optional<CallState> last;
    // The furthest lead of the dates refused since the last request cycle,
    // and in the cycle before it.
    std::optional<common::Duration> ahead, ahead_before;
  };
  struct Open {
    int64_t cashid;
    CallState state;
    Ender end;
  };
  struct Stranger {
    UnknownAddress shown;
    LogThrottle log;
  };
  // The state to show of the terminal; mu_ held.
  std::optional<CallState> ShownLocked(const Calls& calls) const;

  mutable std::mutex mu_;
  CallId next_ = 1;
  // The calls open now, and of which terminal.
  std::unordered_map<CallId, Open> open_;
  std::unordered_map<int64_t, Calls> terminals_;
  size_t online_ = 0;
  std::list<Stranger> unknown_;  // the latest attempt first
  std::unordered_map<std::string, std::list<Stranger>::iterator> unknown_at_;
  std::map<RefusedKey, uint64_t> refused_;
};

}  // namespace stats
