// Crash safety of collection: the real scostat executable is killed with
// SIGKILL in the middle of ingestion, twice, and started again on the same
// working directory while a fleet of simulated terminals keeps answering its
// requests and reconnecting. Afterwards the file must be sound, no receipt
// may lack its payments, and every record the terminals hold must be stored
// exactly once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/time.h"
#include "fleet.h"
#include "history.h"
#include "register.h"
#include "server_process.h"

namespace {

using std::chrono::milliseconds;
using testsupport::ServerOptions;
using testsupport::ServerProcess;

// The fleet: small here; SCOSTAT_CRASH_TERMINALS makes the same run at
// fleet scale (bench/ingest/crash_at_scale.sh runs it with 1,000).
const size_t kTerminals = [] {
  const char* n = std::getenv("SCOSTAT_CRASH_TERMINALS");
  return n != nullptr && std::atoi(n) > 0 ? static_cast<size_t>(std::atoi(n)) : size_t{8};
}();
constexpr uint64_t kSeed = 11;
// Short cycles, and few records per request, so that ingestion spans
// several cycles and a kill falls in its middle.
constexpr const char* kInterval = "2";
constexpr const char* kLimit = "60";
// Generous: a loaded machine may be slow, the conditions are what count.
constexpr milliseconds kDeadline{180000};

// What one terminal holds, or the server stored for it: per kind, one text
// per record (its date; a receipt's date and its number of payments),
// sorted.
using Holdings = std::array<std::vector<std::string>, sim::kKinds>;

struct Table {
  const char* name;
  // One text per stored record of the terminal bound to ?1.
  const char* select;
};
constexpr Table kTables[sim::kKinds] = {
    {"ad", "SELECT date FROM ad WHERE cashid = ?1"},
    {"document",
     "SELECT d.date || ' payments ' || (SELECT COUNT(*) FROM document_payment p WHERE p.docid = "
     "d.id) FROM document d WHERE d.cashid = ?1"},
    {"intervention", "SELECT date FROM intervention WHERE cashid = ?1"},
    {"position", "SELECT date FROM position WHERE cashid = ?1"},
    {"session", "SELECT begin FROM session WHERE cashid = ?1"},
};

Holdings Held(sim::History& history, common::Time until) {
  Holdings out;
  for (int k = 0; k < sim::kKinds; ++k) {
    for (const sim::Record& r : history.Through(static_cast<sim::Kind>(k), until)) {
      std::string text = common::FormatDb(r.time);
      if (r.stat.has_document()) {
        text += " payments " + std::to_string(r.stat.document().payments_size());
      }
      out[k].push_back(std::move(text));
    }
    std::sort(out[k].begin(), out[k].end());
  }
  return out;
}

// Reads store.db over a connection of its own for each call.
class StoreReader {
 public:
  explicit StoreReader(std::string path) : path_(std::move(path)) {}

  // The texts the query yields, one column, with ?1 bound to arg when given.
  std::vector<std::string> Column(const std::string& sql, std::optional<int64_t> arg = {}) const {
    std::vector<std::string> out;
    sqlite3* conn = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "open " << path_ << ": " << sqlite3_errmsg(conn);
      sqlite3_close(conn);
      return out;
    }
    sqlite3_busy_timeout(conn, 10000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(conn);
    } else {
      if (arg) sqlite3_bind_int64(stmt, 1, *arg);
      int rc;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        out.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(conn);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
    return out;
  }

  int64_t Records() const {
    std::vector<std::string> n = Column(
        "SELECT (SELECT COUNT(*) FROM ad) + (SELECT COUNT(*) FROM document) + (SELECT COUNT(*) "
        "FROM intervention) + (SELECT COUNT(*) FROM position) + (SELECT COUNT(*) FROM session)");
    return n.empty() ? -1 : std::stoll(n[0]);
  }

  Holdings Stored(int64_t cashid) const {
    Holdings out;
    for (int k = 0; k < sim::kKinds; ++k) {
      out[k] = Column(kTables[k].select, cashid);
      std::sort(out[k].begin(), out[k].end());
    }
    return out;
  }

 private:
  std::string path_;
};

// How often the server logged a request cycle, per terminal id.
std::map<int64_t, size_t> Cycles(const ServerProcess& server) {
  const std::string needle = "Запрос новых данных с кассы (cashid=";
  const std::string log = server.Log();
  std::map<int64_t, size_t> out;
  for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) {
    ++out[std::atoll(log.c_str() + at + needle.size())];
  }
  return out;
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A history of three hours that ended an hour ago: finite and known.
    const int64_t now = common::Time::Now().UnixNanos();
    start_ = common::Time::FromUnixNanos(now - now % common::kMinute - 4 * common::kHour);
    until_ = common::Time::FromUnixNanos(start_.UnixNanos() + 3 * common::kHour);
    ASSERT_FALSE(sim::FleetAddresses("127.0.9.1", kTerminals, &addresses_));
    server_ = Start();
    sim::RegisterTotals registered;
    ASSERT_FALSE(sim::RegisterTerminals(server_->http_address(), addresses_, 2, &registered));
    ASSERT_EQ(registered.added, kTerminals);
    for (size_t i = 0; i < kTerminals; ++i) {
      std::vector<std::string> id =
          store_.Column("SELECT cashid FROM cash WHERE address = '" + addresses_[i] + "'");
      ASSERT_EQ(id.size(), 1u) << addresses_[i];
      cashids_.push_back(std::stoll(id[0]));
      sim::History history(kSeed, i, start_);
      held_.push_back(Held(history, until_));
      for (const std::vector<std::string>& kind : held_.back()) total_ += kind.size();
    }
  }

  std::unique_ptr<ServerProcess> Start() {
    std::map<std::string, std::string> env = {{"UPDATE_REQUEST_INTERVAL", kInterval},
                                              {"UPDATE_REQUEST_LIMIT", kLimit}};
    // A restarted server listens where the terminals reconnect.
    if (server_) {
      env["SERVER_ADDRESS"] = server_->http_address();
      env["GRPC_ADDRESS"] = server_->grpc_address();
    }
    auto server =
        std::make_unique<ServerProcess>(ServerOptions{.workdir = dir_.path(), .env = env});
    EXPECT_TRUE(server->WaitForLog("Запуск gRPC сервера")) << server->Log();
    return server;
  }

  // Keeps the fleet connected until done() holds or the deadline passes.
  bool Await(sim::Fleet& fleet, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      fleet.Tick();
      if (done()) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return done();
  }

  bool AllStored() const {
    // The count first: it is cheap, and a large fleet is compared rarely.
    if (store_.Records() < static_cast<int64_t>(total_)) return false;
    for (size_t i = 0; i < kTerminals; ++i) {
      if (store_.Stored(cashids_[i]) != held_[i]) return false;
    }
    return true;
  }

  testsupport::TempDir dir_;
  StoreReader store_{dir_.File("store.db")};
  common::Time start_, until_;
  std::vector<std::string> addresses_;
  std::vector<int64_t> cashids_;
  std::vector<Holdings> held_;
  size_t total_ = 0;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(CrashTest, KilledMidIngestionStoresEveryHeldRecordOnceWithItsPayments) {
  sim::FleetOptions options;
  options.terminal.server = server_->grpc_address();
  options.terminal.seed = kSeed;
  options.terminal.start = start_;
  options.terminal.until = until_;
  options.terminal.answer = true;
  options.reconnect_delay = milliseconds(200);
  sim::Fleet fleet(options, addresses_);

  // Each kill waits until this share of the records is stored, and must
  // come before the last of them is.
  for (double share : {0.25, 0.6}) {
    const int64_t due = static_cast<int64_t>(share * static_cast<double>(total_));
    int64_t seen = 0;
    ASSERT_TRUE(Await(fleet, [&] { return (seen = store_.Records()) >= due; }))
        << seen << " of " << total_ << " records stored\n"
        << server_->Log();
    ASSERT_LT(seen, static_cast<int64_t>(total_)) << "ingestion ended before the kill";
    server_->Signal(SIGKILL);
    ASSERT_EQ(server_->Wait(), -128 - SIGKILL);
    // The file is left as the kill left it: the restarted server recovers it.
    server_ = Start();
  }

  const bool settled = Await(fleet, [&] { return AllStored(); });
  if (settled) {
    // Two more cycles for every terminal: nothing may arrive late.
    std::map<int64_t, size_t> before = Cycles(*server_);
    EXPECT_TRUE(Await(fleet, [&] {
      std::map<int64_t, size_t> now = Cycles(*server_);
      for (int64_t id : cashids_) {
        if (now[id] < before[id] + 2) return false;
      }
      return true;
    })) << "not every terminal was asked twice more";
  }
  fleet.Stop(milliseconds(5000));
  server_->Signal(SIGTERM);
  EXPECT_EQ(server_->Wait(milliseconds(30000)), 0) << server_->Log();

  EXPECT_EQ(store_.Column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(store_.Column("SELECT COUNT(*) FROM document_payment WHERE docid NOT IN (SELECT id "
                          "FROM document)"),
            std::vector<std::string>{"0"});
  for (size_t i = 0; i < kTerminals; ++i) {
    const Holdings stored = store_.Stored(cashids_[i]);
    for (int k = 0; k < sim::kKinds; ++k) {
      // Compared by count first: hundreds of dates make a long message.
      EXPECT_EQ(stored[k].size(), held_[i][k].size())
          << addresses_[i] << " " << kTables[k].name << (settled ? "" : " (never settled)");
      if (stored[k].size() == held_[i][k].size()) {
        EXPECT_EQ(stored[k], held_[i][k]) << addresses_[i] << " " << kTables[k].name;
      }
    }
  }
}

}  // namespace
