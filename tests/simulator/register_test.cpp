// scostat-sim --register against the real server: the fleet registers its
// terminals through the REST API, its records are collected, a rerun adds
// nothing, and every failure stops the simulator before it connects.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "server_process.h"

namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using testsupport::ServerOptions;
using testsupport::ReadFile;
using testsupport::ServerProcess;
using testsupport::TempDir;

// What one run leaves behind. status also stays -1 when the simulator is ended by a signal of its
// own, so a crash and a timeout give the same value.
struct SimRun {
  int status = -1;  // exit status; -1 when it had to be killed
  std::string out;
  std::string err;
};

// Runs build/bin/scostat-sim with args to its end (killed after timeout).
SimRun RunSim(const std::vector<std::string>& args, milliseconds timeout = milliseconds(60000)) {
  TempDir dir;
  // Output goes to files, not pipes, so the child cannot block on a full pipe while the parent
  // only polls for its end. TempDir removes them on return, so they must be read before that.
  const std::string out_path = dir.File("out"), err_path = dir.File("err");
  const std::string bin = testsupport::BinPath("scostat-sim");
  pid_t pid = ::fork();
  if (pid == 0) {
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    // execv wants an array of non-const pointers closed by a null one. The strings stay owned by
    // bin and args, which live until the process image is replaced.
    std::vector<char*> argv{const_cast<char*>(bin.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
  }
  SimRun run;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  // With WNOHANG, 0 means the child is still running; once it has ended, the same call reaps it
  // and fills in status.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // The child has been killed and reaped by now, so status holds a signal and run.status keeps
      // its -1. The output written up to then is still returned.
      ADD_FAILURE() << "scostat-sim did not end in time";
      break;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  // 127 here is also what the child exits with when execv fails.
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.out = ReadFile(out_path);
  run.err = ReadFile(err_path);
  return run;
}

// EXPECT is used because ASSERT cannot return from a function with a result. Parsing without
// exceptions turns a body that is not JSON into a discarded value, so the test goes on after a bad
// answer.
json PostOk(const ServerProcess& server, const std::string& target, const std::string& body = "") {
  testsupport::HttpResponse response = testsupport::PostJson(server.http_address(), target, body);
  EXPECT_EQ(response.status, 200) << target << ": " << response.body;
  return json::parse(response.body, nullptr, false);
}

// The catalogue as (name, store, address), in id order.
using Entry = std::tuple<std::string, std::string, std::string>;
std::vector<Entry> Catalogue(const ServerProcess& server) {
  std::vector<std::tuple<int64_t, std::string, std::string, std::string>> rows;
  // Kept in a named value: before C++23, looping over PostOk(...)["list"] directly would walk
  // through a temporary that is already destroyed.
  const json list = PostOk(server, "/api/cash/list");
  for (const json& cash : list["list"]) {
    // The id comes first in the tuple so that the plain sort below orders by it; it is then
    // dropped, and tests need not know the ids.
    rows.emplace_back(cash["id"], cash["name"], cash["store"], cash["address"]);
  }
  std::sort(rows.begin(), rows.end());
  std::vector<Entry> out;
  for (const auto& [id, name, store, address] : rows) out.emplace_back(name, store, address);
  return out;
}

// Numeric options go through the system's one integer parser: anything
// but a non-negative decimal integer in the 64-bit range is refused.
TEST(SimOptionsTest, NumbersThatDoNotParseAreRefused) {
  // One value for each way to fail: a sign, trailing letters, a leading space, nothing at all, a
  // hexadecimal prefix, and 9223372036854775808, one more than the largest signed 64-bit integer.
  for (const char* value : {"-1", "12x", " 5", "", "0x10", "9223372036854775808"}) {
    SCOPED_TRACE(std::string("--terminals=") + value);
    SimRun run = RunSim({std::string("--terminals=") + value});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("нужно неотрицательное целое число"), std::string::npos) << run.err;
  }
}

// Each test gets a fixture of its own, and with it a new server in a new working directory, so no
// terminals carry over from one test to another.
class SimRegisterTest : public ::testing::Test {
 protected:
  SimRegisterTest()
      : server_(ServerOptions{.env = {{"UPDATE_REQUEST_INTERVAL", "1"}, {"LOG_LEVEL", "info"}}}) {}

  // The REST address is a parameter while the gRPC address is always the real server's, so a test
  // can break registration alone.
  std::vector<std::string> Args(const std::string& api, const std::string& terminals,
                                const std::string& duration) {
    return {"--register", api,      "--server",    server_.grpc_address(),
            "--stores",   "2",      "--terminals", terminals,
            "--duration", duration, "--reconnect", "0"};
  }

  ServerProcess server_;
};

TEST_F(SimRegisterTest, RegistersTheFleetThenCollectsAndRerunsAddNothing) {
  SimRun first = RunSim(Args(server_.http_address(), "3", "3"));
  ASSERT_EQ(first.status, 0) << first.err << first.out;
  EXPECT_NE(first.err.find("новых 3, уже были 0"), std::string::npos) << first.err;

  // Terminals are dealt to the two stores in turn, so the third is back in the first store, and
  // the last part of the address follows the terminal's number.
  const std::vector<Entry> expected = {{"Касса 1", "Магазин 1", "127.0.1.1"},
                                       {"Касса 2", "Магазин 2", "127.0.1.2"},
                                       {"Касса 3", "Магазин 1", "127.0.1.3"}};
  EXPECT_EQ(Catalogue(server_), expected);
  EXPECT_EQ(PostOk(server_, "/api/store/list")["list"].size(), 2u);

  // The period is wide enough to take in the collected records whatever day the test runs.
  json stats = PostOk(server_, "/api/stats",
                      R"({"from":"2000-01-01T00:00:00Z","to":"2100-01-01T00:00:00Z"})");
  EXPECT_GT(stats["ad"]["count"].get<int64_t>(), 0) << stats.dump();
  EXPECT_GT(stats["interventions"].get<int64_t>(), 0) << stats.dump();

  SimRun second = RunSim(Args(server_.http_address(), "3", "1"));
  ASSERT_EQ(second.status, 0) << second.err << second.out;
  EXPECT_NE(second.err.find("новых 0, уже были 3"), std::string::npos) << second.err;
  // Comparing the whole catalogue also catches a rerun that renames, moves or duplicates a
  // terminal, which the counts in the message would not show.
  EXPECT_EQ(Catalogue(server_), expected);
}

// A failed registration is reported with its reason and ends the simulator
// with status 1 before any terminal connects (no summary line).
TEST_F(SimRegisterTest, FailuresStopBeforeConnecting) {
  struct Case {
    // Names the case in the trace of a failed check.
    const char* name;
    // Prepares the failure; returns what undoes it once the run is over.
    std::function<std::function<void()>(ServerProcess&, std::string* api)> setup;
    std::vector<std::string> expected_in_stderr;
  };
  // The cases share one server and run in this order: the terminal added by the second stays for
  // the third and is the one entry expected at the end.
  const std::vector<Case> cases = {
      {"nothing listens",
       [](ServerProcess&, std::string* api) {
         *api = "127.0.0.1:" + std::to_string(testsupport::FreePort());
         return [] {};
       },
       {"Регистрация касс не удалась: Нет соединения с сервером"}},
      {"name taken by a terminal at another address",
       [](ServerProcess& server, std::string*) {
         PostOk(server, "/api/cash/add",
                R"({"name":"Касса 1","store":"Магазин 1","address":"127.0.9.9"})");
         return [] {};
       },
       {"«Касса 1» магазина «Магазин 1» уже зарегистрирована с другим адресом",
        "адрес 127.0.1.1 — нет"}},
      {"database locked by another process",
       [](ServerProcess& server, std::string*) -> std::function<void()> {
         sqlite3* conn = nullptr;
         EXPECT_EQ(sqlite3_open((server.workdir() + "/store.db").c_str(), &conn), SQLITE_OK);
         // EXCLUSIVE takes the lock at once, not at a first write, and holds it against the
         // server's connection until the ROLLBACK.
         EXPECT_EQ(sqlite3_exec(conn, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
         return [conn] {
           sqlite3_exec(conn, "ROLLBACK", nullptr, nullptr, nullptr);
           sqlite3_close(conn);
         };
       },
       {"не зарегистрировал кассу «Касса 1» магазина «Магазин 1» с адресом 127.0.1.1",
        "500 error.internal: database is locked"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string api = server_.http_address();
    // setup may replace api, so it has to run before Args is built from it.
    std::function<void()> undo = c.setup(server_, &api);
    SimRun run = RunSim(Args(api, "2", "1"));
    // Undone before the checks, so the database is free again for the catalogue request after the
    // loop.
    undo();
    EXPECT_EQ(run.status, 1) << run.err;
    for (const std::string& text : c.expected_in_stderr) {
      EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
    }
    EXPECT_EQ(run.out.find("итог:"), std::string::npos) << run.out;
  }
  // Nothing of the fleet was added on the way.
  EXPECT_EQ(Catalogue(server_), (std::vector<Entry>{{"Касса 1", "Магазин 1", "127.0.9.9"}}));
}

}  // namespace
