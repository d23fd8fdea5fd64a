// The recipe that distributes the PostgreSQL tables by terminal
// (scripts/citus), on plain PostgreSQL: its first step applied the way the
// README tells the administrator to, after which the real server collects
// and answers exactly as on the schema it made itself; and its second step
// run against stand-ins of the distribution functions that refuse what a
// distributed table refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api_client.h"
#include "db/summary/sources.h"
#include "db/testing/backend_storage.h"
#include "fleet.h"
#include "history.h"
#include "server_process.h"
#include "terminal.h"

namespace {

using apitest::Post;
using std::chrono::milliseconds;
using testsupport::ServerOptions;
using testsupport::ServerProcess;

constexpr milliseconds kWait{20000};
const std::string kAdjust = std::string(SCOSTAT_CITUS_DIR) + "/adjust.sql";
const std::string kDistribute = std::string(SCOSTAT_CITUS_DIR) + "/distribute.sql";
const std::string kSummaries = std::string(SCOSTAT_CITUS_DIR) + "/summaries.sql";

// psql -v ON_ERROR_STOP=1 -d URL -f FILE, as the README gives it.
testsupport::CommandResult Psql(const std::string& url, const std::string& file) {
  return testsupport::RunCommand("psql -X -q -v ON_ERROR_STOP=1 -d '" + url + "' -f '" + file +
                                 "' 2>&1");
}

ServerOptions On(const std::string& url) { return ServerOptions{.env = {{"DATABASE_URL", url}}}; }

// The first step of the recipe: one server makes the schema and is
// stopped, then adjust.sql runs.
void Adjust(const std::string& url) {
  {
    ServerProcess server(On(url));
    ASSERT_TRUE(server.WaitForLog("Запуск gRPC сервера")) << server.Log();
    server.Signal(SIGTERM);
    ASSERT_EQ(server.Wait(), 0) << server.Log();
  }
  const testsupport::CommandResult r = Psql(url, kAdjust);
  ASSERT_EQ(r.status, 0) << r.output;
}

const std::string kAddresses[] = {"127.0.7.1", "127.0.7.2", "127.0.7.3"};
const common::Time kStart = common::ParseDb("2024-05-01 08:00:00+00:00");
const common::Time kUntil = common::ParseDb("2024-05-01 12:00:00+00:00");
const std::string kDay = R"({"from":"2024-05-01T00:00:00Z","to":"2024-05-02T00:00:00Z")";

// What a fleet run gives: the answers of the API, by request.
using Answers = std::map<std::string, std::string>;

void Ask(const ServerProcess& server, const std::string& step, Answers* out) {
  const std::pair<std::string, std::string> asked[] = {
      {"/api/stats", kDay + "}"},
      {"/api/stats", kDay + R"(,"store":2})"},
      {"/api/ad", kDay + "}"},
      {"/api/document", kDay + "}"},
      {"/api/intervention", kDay + "}"},
      {"/api/position", kDay + "}"},
      {"/api/session", kDay + R"(,"store":1})"},
      {"/api/message", kDay + "}"},
      {"/api/cash/3/stats", kDay + "}"},
      {"/api/cash/3/session", kDay + "}"},
      {"/api/cash/3/trend", kDay + "}"},
  };
  for (const auto& [target, body] : asked) {
    const apitest::Answer a = Post(server, target, body);
    EXPECT_EQ(a.status, 200) << target << " " << a.body;
    (*out)[step + " " + target + " " + body] = a.body;
  }
  // The status screen, by what the catalogue and the stored records give
  // (the calls' times and peers differ from run to run); every terminal
  // listed has collected something.
  for (const std::string target : {"/api/cash/state", "/api/cash/state?q=2", "/api/cash/3/state"}) {
    const apitest::Answer a = Post(server, target);
    EXPECT_EQ(a.status, 200) << target << " " << a.body;
    const apitest::Json list =
        a.json.contains("list") ? a.json.at("list") : apitest::Json::array({a.json});
    EXPECT_FALSE(list.empty()) << target << " " << a.body;
    apitest::Json stored = apitest::Json::array();
    for (const apitest::Json& cash : list) {
      EXPECT_NE(cash.at("newest").at("ad"), nullptr) << target << " " << a.body;
      stored.push_back({cash.at("id"), cash.at("name"), cash.at("store"), cash.at("address"),
                        cash.at("newest")});
    }
    (*out)[step + " " + target] = stored.dump();
  }
}

// Three terminals in two stores collect a morning through the real server
// on the database at url; a repeated record is refused, a terminal is
// removed with everything collected from it; the answers before and after.
Answers RunFleet(const std::string& url) {
  Answers answers;
  ServerProcess server(On(url));
  EXPECT_TRUE(server.WaitForLog("Запуск gRPC сервера")) << server.Log();
  for (size_t i = 0; i < std::size(kAddresses); ++i) {
    const apitest::Answer a =
        Post(server, "/api/cash/add",
             R"({"name":"Касса )" + std::to_string(i + 1) + R"(","store":"Магазин )" +
                 std::to_string(i % 2 + 1) + R"(","address":")" + kAddresses[i] + R"("})");
    EXPECT_EQ(a.status, 200) << a.body;
  }

  pgtest::KindCounts want{};
  {
    const std::string grpc[] = {server.grpc_address()};
    const pgtest::Fleet fleet = pgtest::ConnectFleet(grpc, kAddresses, 11, kStart, kUntil);
    want = fleet.held;
    db::testing::PgRawSql raw(url);
    pgtest::ExpectStored(raw, want, kWait);
  }

  // Terminal 1 sends its oldest advert and receipt again: both refused by
  // the constraints on (terminal, date), the receipt's payments with it.
  db::testing::PgRawSql raw(url);
  const int64_t payments = raw.Int("SELECT COUNT(*) FROM document_payment");
  EXPECT_GT(payments, 0);
  sim::History history(11, 0, kStart);
  sim::Terminal again(sim::Silent(server.grpc_address(), kAddresses[0]));
  EXPECT_FALSE(again.Connect());
  EXPECT_TRUE(again.WaitRequests(sim::kKinds, kWait)) << server.Log();
  again.Send(history.Through(sim::Kind::kAd, kUntil).front().stat);
  again.Send(history.Through(sim::Kind::kDocument, kUntil).front().stat);
  again.CloseSend();
  EXPECT_TRUE(again.WaitDone(kWait));
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (apitest::Count(server.Log(), "ERROR - Postgres - duplicate key value") < 2 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_EQ(apitest::Count(server.Log(), "ERROR - Postgres - duplicate key value"), 2)
      << server.Log();
  pgtest::ExpectStored(raw, want, milliseconds(0));
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM document_payment"), payments);

  Ask(server, "collected", &answers);
  const apitest::Answer removed = Post(server, "/api/cash/1/remove");
  EXPECT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM document_payment WHERE docid NOT IN "
                    "(SELECT id FROM document)"),
            0);
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM document WHERE cashid=1"), 0);
  Ask(server, "removed", &answers);
  return answers;
}

TEST(CitusRecipe, AdjustedSchemaCollectsAndAnswersAsTheServersOwn) {
  db::testing::TempPgDatabase own;
  db::testing::TempPgDatabase adjusted;
  ASSERT_NO_FATAL_FAILURE(Adjust(adjusted.url()));
  const Answers want = RunFleet(own.url());
  const Answers got = RunFleet(adjusted.url());
  ASSERT_EQ(want.size(), got.size());
  for (const auto& [request, body] : want) {
    EXPECT_EQ(got.at(request), body) << request;
  }
  // A server started again finds its schema in place and leaves the keys
  // as the recipe made them.
  ServerProcess server(On(adjusted.url()));
  ASSERT_TRUE(server.WaitForLog("Запуск gRPC сервера")) << server.Log();
  db::testing::PgRawSql raw(adjusted.url());
  EXPECT_EQ(raw.Texts("SELECT pg_get_constraintdef(oid) FROM pg_constraint "
                      "WHERE conname='document_payment_pkey'"),
            std::vector<std::string>{"PRIMARY KEY (id, docid)"});
}

// Stand-ins of the Citus functions the scripts call, with the parameter
// names of their documentation, and of its table of distributed tables.
// They record where each table goes and refuse, as Citus does, to
// distribute a table whose primary key or a unique constraint lacks the
// distribution column, to co-locate it with a table not distributed, or to
// distribute a table twice.
constexpr char kStandIns[] = R"sql(
CREATE SCHEMA standin;
CREATE TABLE standin.placement (tbl regclass PRIMARY KEY, how text NOT NULL, col text,
                                colocate text, truncated boolean NOT NULL DEFAULT false);
CREATE FUNCTION create_reference_table(table_name regclass) RETURNS void
LANGUAGE sql AS $$ INSERT INTO standin.placement (tbl, how) VALUES (table_name, 'reference') $$;
CREATE FUNCTION create_distributed_table(table_name regclass, distribution_column text,
    distribution_type text DEFAULT 'hash', colocate_with text DEFAULT 'default',
    shard_count integer DEFAULT NULL) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  IF EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = table_name AND i.indisunique
             AND NOT EXISTS (SELECT 1 FROM pg_attribute a
                             WHERE a.attrelid = table_name AND a.attname = distribution_column
                               AND a.attnum = ANY (i.indkey))) THEN
    RAISE EXCEPTION 'cannot create constraint on "%" without the distribution column', table_name;
  END IF;
  IF colocate_with NOT IN ('default', 'none') AND NOT EXISTS (
      SELECT 1 FROM standin.placement WHERE tbl = colocate_with::regclass AND how = 'hash') THEN
    RAISE EXCEPTION 'cannot colocate with "%": not distributed', colocate_with;
  END IF;
  INSERT INTO standin.placement (tbl, how, col, colocate)
  VALUES (table_name, distribution_type, distribution_column, colocate_with);
END $$;
CREATE VIEW pg_dist_partition AS SELECT tbl AS logicalrelid FROM standin.placement;
CREATE FUNCTION truncate_local_data_after_distributing_table(function_name regclass)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  UPDATE standin.placement SET truncated = true WHERE tbl = function_name AND how = 'hash';
  IF NOT FOUND THEN RAISE EXCEPTION '"%" is not distributed', function_name; END IF;
END $$;
)sql";

// A summary table by terminal and the summaries' bookkeeping, as the
// summaries keep them, of layout v.
std::string SummaryTables(int v) {
  const std::string n = std::to_string(v);
  return "CREATE TABLE summary_demo_v" + n +
         " (grain integer, cashid bigint, bucket text, n bigint, "
         "PRIMARY KEY (grain, cashid, bucket));"
         "CREATE TABLE summary_state_v" +
         n + " (name text PRIMARY KEY, last_id bigint NOT NULL);";
}

// The Citus step after adjust.sql, then a later version making its summary
// tables anew and summaries.sql run again; and the Citus step on the
// schema as the server made it, which Citus would refuse.
TEST(CitusRecipe, DistributionPlacesEveryTableOnceOnlyAfterTheAdjustments) {
  struct Case {
    std::string what;
    bool adjusted;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {"after adjust.sql", true, 0, ""},
      {"on the server's own schema", false, 3,
       "cannot create constraint on \"ad\" without the distribution column"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db::testing::TempPgDatabase db;
    if (c.adjusted) {
      ASSERT_NO_FATAL_FAILURE(Adjust(db.url()));
    } else {
      ServerProcess server(On(db.url()));
      ASSERT_TRUE(server.WaitForLog("Запуск gRPC сервера")) << server.Log();
    }
    db::testing::PgRawSql raw(db.url());
    raw.Exec(kStandIns);
    raw.Exec(SummaryTables(1));
    testsupport::CommandResult r = Psql(db.url(), kDistribute);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    if (!c.adjusted) continue;
    r = Psql(db.url(), kSummaries);
    EXPECT_EQ(r.status, 0) << r.output;
    raw.Exec("DROP TABLE summary_demo_v1, summary_state_v1");
    raw.Exec(SummaryTables(2));
    r = Psql(db.url(), kSummaries);
    EXPECT_EQ(r.status, 0) << r.output;
    // Beside the demo tables, the server's own summary tables: by terminal,
    // their bookkeeping a reference table.
    std::vector<std::string> want = {
        "ad hash cashid none truncated",
        "alert reference",
        "alert_lease reference",
        "alert_maintenance reference",
        "alert_rule reference",
        "cash reference",
        "document hash cashid ad truncated",
        "document_payment hash docid none truncated",
        "intervention hash cashid ad truncated",
        "position hash cashid ad truncated",
        "session hash cashid ad truncated",
        "store reference",
        "store_time reference",
        "summary_demo_v2 hash cashid ad truncated",
        "summary_state_v2 reference",
        db::summary::StateTable() + " reference",
    };
    for (const db::summary::SourceDef& d : db::summary::Sources()) {
      want.push_back(d.SummaryTable() + " hash cashid ad truncated");
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(raw.Texts("SELECT concat_ws(' ', relname, how, col, colocate, "
                        "CASE WHEN truncated THEN 'truncated' END) "
                        "FROM standin.placement JOIN pg_class ON oid = tbl ORDER BY relname"),
              want);
    // Only the schema's version stays a plain table of the coordinator.
    EXPECT_EQ(raw.Texts("SELECT relname FROM pg_class WHERE relkind='r' "
                        "AND relnamespace='public'::regnamespace "
                        "AND oid NOT IN (SELECT tbl FROM standin.placement)"),
              std::vector<std::string>{"scostat_schema"});
  }
}

}  // namespace
