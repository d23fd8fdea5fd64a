// /metrics, /healthz and /readyz of the real server on free loopback
// ports: the metrics read as the Prometheus text format, and they move
// after a REST request and after records arrive from a real gRPC terminal.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "db/sqlite/open.h"
#include "db/storage.h"
#include "server_process.h"
#include "terminal.h"

namespace {

using std::chrono::milliseconds;
using testsupport::HttpCall;
using testsupport::ServerOptions;
using testsupport::ServerProcess;

// Every sample of a scrape by its series ("name{labels}" as written).
using Samples = std::map<std::string, double>;

// Parses a scrape as the text format demands: "# HELP name text" and
// "# TYPE name counter|gauge|histogram" once per family, before its
// samples; every sample line "name{label="value",...} value" belongs to the
// family declared last (histograms through _bucket, _sum and _count); a
// histogram's buckets rise and end in le="+Inf" equal to its _count.
Samples Parse(const std::string& text) {
  // The expressions are static because Parse runs again on each scrape of a polling loop, and
  // building a regex is slow.
  static const std::regex kHelp(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) .*)");
  static const std::regex kType(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram))");
  // Group 1 is the series name, group 2 the whole label block with its braces and group 5 the
  // value; groups 3 and 4 only serve the repetition inside the labels. Adding a group before the
  // value shifts the indexes used below.
  static const std::regex kSample(
      R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\[\\"n])*",?)*\})? )"
      R"(([-+]?[0-9.]+(e[-+]?[0-9]+)?|[-+]Inf|NaN))");
  Samples samples;
  std::set<std::string> families;
  // State carried from line to line: family and type come from the last TYPE line, helped from the
  // last HELP line. Samples are judged against these, so the order of lines in the scrape matters.
  std::string family, type, helped;
  std::map<std::string, double> top_bucket;  // the last bucket by its _count series
  std::istringstream lines(text);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, m, kHelp)) {
      helped = m[1];
    } else if (std::regex_match(line, m, kType)) {
      EXPECT_EQ(m[1], helped) << "TYPE without its HELP: " << line;
      EXPECT_TRUE(families.insert(m[1]).second) << "family declared twice: " << line;
      family = m[1];
      type = m[2];
    } else if (std::regex_match(line, m, kSample)) {
      const std::string name = m[1];
      // stod also reads the "+Inf", "-Inf" and "NaN" that the expression lets through.
      const double value = std::stod(m[5]);
      if (type == "histogram") {
        EXPECT_TRUE(name == family + "_bucket" || name == family + "_sum" ||
                    name == family + "_count")
            << line;
        const std::string labels = m[2];
        const size_t le = labels.find("le=\"");
        if (name == family + "_bucket") {
          EXPECT_NE(le, std::string::npos) << line;
          // There is no label to cut at, so after the failure is noted the line is left out of the
          // samples.
          if (le == std::string::npos) continue;
          // The _count series of the same labels: "{a="x",le=...}" -> "{a="x"}".
          std::string others = labels.substr(0, le);
          // With le as the only label the cut leaves "{", and the _count series has no braces at
          // all. Otherwise the trailing comma is replaced by "}". This relies on le being the last
          // label, since whatever follows it is dropped.
          others = others == "{" ? "" : others.substr(0, others.size() - 1) + "}";
          const std::string count = family + "_count" + others;
          // A series seen for the first time starts from 0 in the map. Equal neighbours pass,
          // because buckets are cumulative and an empty interval adds nothing.
          EXPECT_GE(value, top_bucket[count]) << "buckets must rise: " << line;
          top_bucket[count] = value;
        }
      } else {
        EXPECT_EQ(name, family) << "sample outside its family: " << line;
      }
      // The key is cut at the last space, as label values may contain spaces and the number
      // cannot.
      EXPECT_TRUE(samples.emplace(line.substr(0, line.rfind(' ')), value).second)
          << "series twice: " << line;
    } else {
      ADD_FAILURE() << "not a line of the text format: " << line;
    }
  }
  // Done after the whole text is read, since a _count line may follow its buckets. Each entry now
  // holds the last bucket seen for its labels; a missing _count reads as 0 and fails against a
  // non-zero bucket.
  for (const auto& [count, top] : top_bucket) {
    EXPECT_EQ(samples[count], top) << "the +Inf bucket against " << count;
  }
  return samples;
}

// Each test gets its own folder, database and server process. Tests look at the server from
// outside, through HTTP scrapes and a simulated terminal.
class OpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::unique_ptr<db::Storage> storage;
    // These calls return an error that tests true on failure, hence ASSERT_FALSE.
    ASSERT_FALSE(db::NewSqlite3(dir_.File("store.db"), &storage));
    db::CashWithStore cash;
    ASSERT_FALSE(storage->CashWithStoreAdd("Касса 1", "Магазин", kTerminal, &cash));
    // The storage is closed before the server opens the same store.db from its working folder.
    storage.reset();
    server_ = std::make_unique<ServerProcess>(
        ServerOptions{.workdir = dir_.path(), .env = {{"LOG_LEVEL", "info"}}});
  }

  // A scrape is itself a request and raises the counters of the "/metrics" route. Wrong status or
  // type is a non-fatal failure, so the body is still parsed.
  Samples Scrape() {
    testsupport::HttpResponse r = HttpCall(server_->http_address(), "GET", "/metrics");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    return Parse(r.body);
  }

  // Scrapes until done(samples) holds or 10 s have passed; the last scrape.
  template <class Pred>
  Samples ScrapeUntil(Pred done) {
    // Running out of time is not a failure here: the last scrape is returned as it is, and the
    // caller has to check the values it waited for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Samples s = Scrape();
    while (!done(s) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(50));
      s = Scrape();
    }
    return s;
  }

  static constexpr const char* kTerminal = "127.0.4.1";
  testsupport::TempDir dir_;
  // Declared after dir_, so it is destroyed first and the server is let go before its folder.
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(OpsTest, HealthAnswers) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"GET", "/healthz", 200, "ok\n"},
      {"GET", "/readyz", 200, "ok\n"},
      {"POST", "/readyz", 405, "Method Not Allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    testsupport::HttpResponse r = HttpCall(server_->http_address(), c.method, c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST_F(OpsTest, RequestsAreCountedByRoutePatternAndStatus) {
  // Labels carry the route pattern, not the requested path: "/api/cash/x/edit" counts under ":id",
  // and the page "/session" under "static". This keeps the number of series bounded.
  const std::string list = R"(scostat_http_requests_total{route="/api/cash/list",status="200"})";
  const std::string edit =
      R"(scostat_http_requests_total{route="/api/cash/:id/edit",status="400"})";
  const std::string page = R"(scostat_http_requests_total{route="static",status="200"})";
  Samples before = Scrape();
  EXPECT_EQ(testsupport::PostJson(server_->http_address(), "/api/cash/list").status, 200);
  EXPECT_EQ(testsupport::PostJson(server_->http_address(), "/api/cash/x/edit").status, 400);
  EXPECT_EQ(HttpCall(server_->http_address(), "GET", "/session").status, 200);
  Samples after = Scrape();
  // Only the difference is checked. A series that does not exist before its first request reads as
  // 0 through operator[], so 0 becomes 1.
  EXPECT_EQ(after[list], before[list] + 1);
  EXPECT_EQ(after[edit], before[edit] + 1);
  EXPECT_EQ(after[page], before[page] + 1);
  EXPECT_EQ(after[R"(scostat_http_request_duration_seconds_count{route="/api/cash/list"})"],
            before[R"(scostat_http_request_duration_seconds_count{route="/api/cash/list"})"] + 1);
  // The scrape before this one is counted too.
  EXPECT_GE(after[R"(scostat_http_requests_total{route="/metrics",status="200"})"], 1);
  // The list ran as a high-priority storage task.
  EXPECT_GE(after[R"(scostat_scheduler_task_run_seconds_count{priority="100"})"], 1);
  // A queue depth may rightly be 0, and operator[] would give 0 for a missing series as well, so
  // presence is checked with count().
  EXPECT_EQ(after.count(R"(scostat_scheduler_queue_depth{priority="100"})"), 1u);
  EXPECT_EQ(after.count(R"(scostat_scheduler_queue_depth{priority="-100"})"), 1u);
  EXPECT_GT(after[R"(scostat_store_file_bytes{file="store.db"})"], 0);
}

TEST_F(OpsTest, RecordsFromARealTerminalAreCountedByKind) {
  const common::Time now = common::Time::Now();
  sim::TerminalOptions options;
  options.server = server_->grpc_address();
  options.address = kTerminal;
  // The history is bounded at both ends by one reading of the clock: it starts six hours before
  // now and ends at now.
  options.start = common::Time::FromUnixNanos(now.UnixNanos() - 6 * common::kHour);
  options.until = now;
  auto terminal = std::make_unique<sim::Terminal>(options);
  ASSERT_FALSE(terminal->Connect());
  ASSERT_TRUE(terminal->WaitRequests(5, milliseconds(10000))) << server_->Log();

  // The order must follow the kind indexes of sim::Counts, because kinds[k] and sent[k] are read
  // as a pair.
  const std::array<const char*, sim::kKinds> kinds = {"ad", "document", "intervention",
                                                      "position", "session"};
  // A missing series gives -1, which equals no count of sent records, so it cannot pass for "none
  // stored".
  auto stored = [&](const Samples& s, int k) {
    auto it = s.find(std::string("scostat_records_stored_total{kind=\"") + kinds[k] + "\"}");
    return it == s.end() ? -1.0 : it->second;
  };
  // The terminal answers the first cycle with six hours of history.
  Samples s = ScrapeUntil([&](const Samples& s) {
    // Read anew for each scrape, as the terminal may still be sending while the server stores.
    const sim::Counts sent = terminal->Sent();
    for (int k = 0; k < sim::kKinds; ++k) {
      if (stored(s, k) != static_cast<double>(sent[k])) return false;
    }
    // Matching counts are not enough: the queue must be empty too. The samples are const here, so
    // at() is used, and it throws if the series is missing.
    return s.at("scostat_records_queued") == 0;
  });
  const sim::Counts sent = terminal->Sent();
  for (int k = 0; k < sim::kKinds; ++k) {
    // Without this, a kind that sent nothing would pass the next check as 0 against 0.
    EXPECT_GT(sent[k], 0u) << kinds[k];
    EXPECT_EQ(stored(s, k), static_cast<double>(sent[k])) << kinds[k];
  }
  EXPECT_EQ(s["scostat_terminals_connected"], 1);
  EXPECT_EQ(s["scostat_request_cycles_due_total"], 1);
  EXPECT_EQ(s["scostat_request_cycles_run_total"], 1);
  EXPECT_EQ(s["scostat_request_cycles_deferred_total"], 0);
  EXPECT_GE(s[R"(scostat_scheduler_task_run_seconds_count{priority="-100"})"], 2);

  terminal->Cancel();
  // The gauge is polled because the server may notice the cancelled call a little later.
  s = ScrapeUntil([](const Samples& s) { return s.at("scostat_terminals_connected") == 0; });
  EXPECT_EQ(s["scostat_terminals_connected"], 0);
}

}  // namespace
