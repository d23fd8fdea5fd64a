// Simulated fleets for the tests on a PostgreSQL database: terminals with
// known histories reporting to real servers, and waiting until the record
// tables hold what they sent.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/time.h"
#include "db/testing/backend_storage.h"
#include "history.h"
#include "terminal.h"

namespace pgtest {

// The record table of each kind, in the order of sim::Kind.
inline constexpr const char* kRecordTables[sim::kKinds] = {"ad", "document", "intervention",
                                                           "position", "session"};

using KindCounts = std::array<int64_t, sim::kKinds>;

struct Fleet {
  std::vector<std::unique_ptr<sim::Terminal>> terminals;
  KindCounts held{};  // the records the terminals hold, per kind
};

// Terminal i at addresses[i] plays the history (seed, i, start) through
// until to the collection service servers[i % servers.size()]; a terminal
// that cannot connect fails the test.
inline Fleet ConnectFleet(std::span<const std::string> servers,
                          std::span<const std::string> addresses, uint64_t seed, common::Time start,
                          common::Time until) {
  Fleet fleet;
  for (size_t i = 0; i < addresses.size(); ++i) {
    sim::TerminalOptions options;
    options.server = servers[i % servers.size()];
    options.address = addresses[i];
    options.seed = seed;
    options.index = i;
    options.start = start;
    options.until = until;
    sim::History history(options.seed, options.index, options.start);
    for (int k = 0; k < sim::kKinds; ++k) {
      fleet.held[k] += std::ssize(history.Through(static_cast<sim::Kind>(k), until));
    }
    fleet.terminals.push_back(std::make_unique<sim::Terminal>(options));
    EXPECT_FALSE(fleet.terminals.back()->Connect()) << addresses[i];
  }
  return fleet;
}

// The number of rows of table once it reaches want, or the last one seen
// after timeout.
inline int64_t CountWhen(db::testing::RawSql& raw, const std::string& table, int64_t want,
                         std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int64_t n = 0;
  while ((n = raw.Int("SELECT COUNT(*) FROM " + table)) != want &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return n;
}

// Expects every record table to come to hold exactly what the fleet sent
// (something of every kind) within timeout.
inline void ExpectStored(db::testing::RawSql& raw, const KindCounts& held,
                         std::chrono::milliseconds timeout) {
  for (int k = 0; k < sim::kKinds; ++k) {
    EXPECT_GT(held[k], 0) << kRecordTables[k];
    EXPECT_EQ(CountWhen(raw, kRecordTables[k], held[k], timeout), held[k]) << kRecordTables[k];
  }
}

}  // namespace pgtest
