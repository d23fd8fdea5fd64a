// fleet_state_bench: what the fleet status list (/api/cash/state) costs the
// storage worker on a big file, against the two other ways to find every
// terminal's newest stored record of each kind.
//
//   fleet_state_bench --db FILE [--reps N]
//
// FILE is a database made by scostat-dbgen (for example --records 1000000
// --terminals 1000); it is opened by the storage (which adds its indexes
// and summary tables when missing). Timed, N times each (default 20),
// p50 and p99 nearest-rank:
//   - statement: CashNewestListByFilter(""), what the route asks of the
//     storage: the catalogue, then a statement per terminal of a MAX per
//     table, each a seek in the table's (cashid, date) key or index;
//   - answer: the same with the answer's JSON, as the route runs them;
//   - grouped: "SELECT cashid, MAX(date) FROM <table> GROUP BY cashid" for
//     the five tables (one query per table, each reads the whole index);
//   - look-ups: the collection's AdLast ... SessionLast for every terminal
//     (five storage calls per terminal; DocumentLast also reads payments).
// The machine's load average is printed: on a shared machine every figure
// includes someone else's work.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/cash_state.h"
#include "common/parse.h"
#include "db/sqlite/storage.h"
#include "support/figures.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs fn reps times and prints its p50 and p99 in milliseconds; false when
// a run failed.
bool Time(const char* name, int reps, const std::function<bool()>& fn) {
  std::vector<double> ms;
  for (int i = 0; i < reps; ++i) {
    const auto t0 = Clock::now();
    if (!fn()) {
      std::fprintf(stderr, "%s failed\n", name);
      return false;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::printf("%-10s p50 %8.2f ms  p99 %8.2f ms\n", name, bench::Percentile(ms, 0.5),
              bench::Percentile(ms, 0.99));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  int reps = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--db") {
      path = argv[i + 1];
    } else if (flag == "--reps") {
      reps = static_cast<int>(common::ParseInt64(argv[i + 1]).value_or(0));
    }
  }
  if (path.empty() || reps < 1 || argc % 2 == 0) {
    std::fprintf(stderr, "usage: fleet_state_bench --db FILE [--reps N]\n");
    return 2;
  }
  std::unique_ptr<db::SqliteStorage> storage;
  if (db::SqliteStorage::Open(path, &storage)) return 1;
  std::vector<db::CashWithStore> cashes;
  if (storage->CashWithStoreList(&cashes)) return 1;
  std::printf("%s: %zu terminals; %s\n", path.c_str(), cashes.size(), bench::LoadAverage().c_str());

  size_t bytes = 0;
  const bool ok =
      Time("statement", reps,
           [&] {
             std::vector<db::CashNewest> list;
             return !storage->CashNewestListByFilter("", &list);
           }) &&
      Time("answer", reps,
           [&] {
             api::cashStateListResponse answer;
             std::vector<db::CashNewest> list;
             if (storage->CashNewestListByFilter("", &list)) return false;
             for (db::CashNewest& cash : list) answer.List.push_back({std::move(cash), {}});
             std::string json;
             if (WriteJson(answer, &json)) return false;
             bytes = json.size();
             return true;
           }) &&
      Time("grouped", reps,
           [&] {
             sqlite3* raw = nullptr;
             bool done = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) ==
                         SQLITE_OK;
             for (const char* sql : {"SELECT cashid, MAX(date) FROM ad GROUP BY cashid",
                                     "SELECT cashid, MAX(date) FROM document GROUP BY cashid",
                                     "SELECT cashid, MAX(date) FROM intervention GROUP BY cashid",
                                     "SELECT cashid, MAX(date) FROM position GROUP BY cashid",
                                     "SELECT cashid, MAX(begin) FROM session GROUP BY cashid"}) {
               sqlite3_stmt* st = nullptr;
               done = done && sqlite3_prepare_v2(raw, sql, -1, &st, nullptr) == SQLITE_OK;
               while (done && sqlite3_step(st) == SQLITE_ROW) {
               }
               sqlite3_finalize(st);
             }
             sqlite3_close(raw);
             return done;
           }) &&
      Time("look-ups", reps, [&] {
        for (const db::CashWithStore& cash : cashes) {
          db::Ad ad;
          db::Document doc;
          db::Intervention iv;
          db::Position pos;
          db::Session session;
          if (storage->AdLast(cash.Id, &ad) || storage->DocumentLast(cash.Id, &doc) ||
              storage->InterventionLast(cash.Id, &iv) || storage->PositionLast(cash.Id, &pos) ||
              storage->SessionLast(cash.Id, &session)) {
            return false;
          }
        }
        return true;
      });
  std::printf("answer %zu bytes; %s\n", bytes, bench::LoadAverage().c_str());
  return ok ? 0 : 1;
}
