// A fleet of simulated terminals, each on its own loopback address, kept
// connected by a supervising loop.
//
// Thread safety: a Fleet is driven from one thread (Tick, Stop, Totals);
// its terminals' calls run on gRPC's threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "terminal.h"

namespace sim {

// count addresses of 127.0.0.0/8 from first on, leaving out those whose
// last part is 0 or 255. An error when first is not an address of
// 127.0.0.0/8 or the range runs out. These are the addresses to register
// as terminals.
common::Error FleetAddresses(const std::string& first, size_t count, std::vector<std::string>* out);

struct FleetOptions {
  // Shared by every terminal; address and index are set per terminal (the
  // i-th address gets history index i).
  TerminalOptions terminal;
  // After a call has ended (or a connection failed), connect again this
  // much later; 0 leaves the terminal off. Never after close_after_push
  // ended a call.
  std::chrono::milliseconds reconnect_delay{5000};
  // Report every call's end and every failed connection on stderr.
  bool verbose = false;
};

struct FleetTotals {
  size_t terminals = 0;
  size_t active = 0;
  uint64_t connects = 0;
  uint64_t connect_failures = 0;
  uint64_t requests = 0;
  Counts sent{};
  // Ended calls by status code name ("OK", "UNKNOWN", "CANCELLED", ...).
  std::map<std::string, uint64_t> ends;
};

class Fleet {
 public:
  Fleet(FleetOptions options, const std::vector<std::string>& addresses);
  ~Fleet();

  // One supervising pass: connects every terminal that is due and notes
  // the calls that have ended.
  void Tick();
  // True once every terminal is off for good: its call ended after
  // close_after_push, or it failed and is not reconnected.
  bool Finished() const;
  // Ends the sending side of every open call, waits up to grace for the
  // server to end them, then cuts off the rest.
  void Stop(std::chrono::milliseconds grace);
  FleetTotals Totals() const;

 private:
  struct Slot {
    std::unique_ptr<Terminal> terminal;
    bool open = false;
    bool off = false;
    std::chrono::steady_clock::time_point due;
  };

  void NoteEnd(Slot& slot);

  const FleetOptions options_;
  std::vector<Slot> slots_;
  uint64_t connects_ = 0;
  uint64_t connect_failures_ = 0;
  std::map<std::string, uint64_t> ends_;
};

}  // namespace sim
