// A generator of realistic collected records: a fleet of terminals in
// stores, each serving customers in the stores' opening hours over a range
// of days. Every customer visit shows a few ads on the idle screen, then
// opens a session in which items are scanned (positions), the attendant may
// step in (interventions) and a receipt is paid (document).
//
// The output is a pure function of the Options: the same options (seed and
// end included) give the same fleet and the same records in the same order
// on every platform.
//
// Thread safety: the functions keep no state; a Sink is called from the
// generating thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "db/types.h"

namespace dbgen {

struct Options {
  // Collected records in all (ads, receipts, interventions, positions and
  // sessions; receipt payments are not counted).
  int64_t records = 100000;
  int64_t terminals = 50;
  int64_t stores = 5;
  int64_t days = 30;
  uint64_t seed = 1;
  // End of the generated range (exclusive); the range is the `days` days
  // before it. Records fall in the stores' opening hours, 05:00 to 19:00 UTC.
  common::Time end;
  // The last `unregistered` terminals send records but are left out of the
  // catalogue.
  int64_t unregistered = 0;
};

// Checks the options' ranges; the error (in Russian, for the command line)
// names the option that is off.
common::Error Validate(const Options& options);

struct Terminal {
  int64_t id = 0;  // cashid: 1, 2, ... in fleet order
  std::string name;
  std::string store;
  std::string address;
  bool registered = true;
};

// The fleet of a valid Options, registered terminals first. Names and
// addresses pass the catalogue's format rules; store names are "Магазин 1"
// and on, terminal names "Касса 1" and on within each store, addresses
// 10.x.y.z.
std::vector<Terminal> Fleet(const Options& options);

// Receives the generated records. A failure stops the generation and is
// returned by Generate.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual common::Error Ad(const db::Ad& ad) = 0;
  virtual common::Error Document(const db::Document& doc) = 0;
  virtual common::Error Intervention(const db::Intervention& in) = 0;
  virtual common::Error Position(const db::Position& pos) = 0;
  virtual common::Error Session(const db::Session& s) = 0;
};

// Generates exactly options.records records into the sink, terminal by
// terminal; within a terminal every kind's dates strictly increase, so the
// records meet the database's uniqueness rules. Times are whole
// milliseconds in UTC; durations are never negative. A terminal whose
// records cannot fit into the opening hours (millions of records a day)
// runs on past the end of the range rather than crowd them.
// An invalid Options yields Validate's error and no record.
common::Error Generate(const Options& options, Sink* sink);

}  // namespace dbgen
