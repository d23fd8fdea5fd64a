// The scostat server: collects terminal records over gRPC into store.db,
// answers the REST API and serves the web console on the HTTP port.
//
// Configuration is read from the environment only: SERVER_ADDRESS,
// GRPC_ADDRESS, UPDATE_REQUEST_INTERVAL, UPDATE_REQUEST_LIMIT, LOG_LEVEL,
// LOG_FILE. The exit status is 0 in every case.
#include <sys/resource.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "api/api.h"
#include "db/storage.h"
#include "http/echo_logger.h"
#include "http/gzip.h"
#include "http/http.h"
#include "logger/logger.h"
#include "scheduler/scheduler.h"
#include "scheduler/typed.h"
#include "shutdown/shutdown.h"
#include "static/static.h"
#include "stats/stats.h"
#include "stats/wire.h"
#include "timer/timer.h"

namespace {

constexpr const char* kDatabaseFile = "store.db";
constexpr const char* kDefaultHttpAddress = "0.0.0.0:8184";
constexpr const char* kDefaultGrpcAddress = "0.0.0.0:4444";
constexpr int kGzipLevel = 5;

const logger::Logger& Log() {
  static const logger::Logger log("Main");
  return log;
}

// An unset or empty variable yields the default.
std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v == nullptr || *v == '\0') ? fallback : v;
}

// Keeps the summary tables caught up in the background: one bounded step
// at a time, each a low-priority task, so requests and collection
// interleave. Steps follow each other while there is work (a file written
// by an older server, a removed terminal's history); then the storage is
// asked again every few seconds.
void Summarize(db::Storage* storage) {
  scheduler::Submit(scheduler::Global(), scheduler::kPriorityLow, [storage] {
    bool done = false;
    // A failed step is logged by the storage and tried again
    // later.
    return !storage->SummarizeStep(&done) && done;
  }).Then([storage](std::optional<bool> done) {
    if (done && !*done) {
      Summarize(storage);
    } else {
      timer::Once(5 * common::kSecond, [storage] { Summarize(storage); });
    }
  });
}

// Thousands of terminals and browser connections each hold a descriptor:
// take the whole hard limit.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Starts the collection service on the process-wide scheduler and serves
// it on a thread of its own. The at-exit hook stops it at once (every open
// call is cut off) and returns once the end of serving is logged; the end
// of serving, for whatever reason, runs the at-exit hooks.
common::Error StartCollection(db::Storage* storage, const std::string& address) {
  std::unique_ptr<stats::Server> started;
  if (common::Error err = stats::Server::Start(storage, scheduler::Global(),
                                               stats::SettingsFromEnv(), address, &started)) {
    return err;
  }
  // The server lives as long as the process: streams and the hook refer to
  // it until the very end.
  stats::Server* server = started.release();
  auto served = std::make_shared<std::promise<void>>();
  std::shared_future<void> served_future = served->get_future().share();
  exiting::AtExit([server, served_future] {
    server->Stop();
    served_future.wait();
  });
  std::thread([server, served] {
    server->Serve();
    served->set_value();
    exiting::Exit();
  }).detach();
  return {};
}

// Runs the at-exit hooks on every way out of Run, unless a shutdown already
// ran them.
struct ExitOnLeave {
  ~ExitOnLeave() { exiting::Exit(); }
};

void Run() {
  stats::SkipMutexCycleChecks();
  // Signals are blocked here, before any other thread exists, so that only
  // the watcher ever receives them.
  exiting::Init();
  ExitOnLeave exit_on_leave;
  RaiseOpenFileLimit();

  std::unique_ptr<http::Server> server = http::NewServer();
  server->Use(http::EchoLogger());
  server->Use(http::Gzip(kGzipLevel));
  server->Use(static_files::Static(static_files::ConsoleTree()));

  const std::string http_address = EnvOr("SERVER_ADDRESS", kDefaultHttpAddress);
  const std::string grpc_address = EnvOr("GRPC_ADDRESS", kDefaultGrpcAddress);

  std::unique_ptr<db::Storage> storage;
  if (common::Error err = db::NewSqlite3(kDatabaseFile, &storage)) {
    Log().Errorf("Ошибка инициализации БД %s", err);
    return;
  }
  // A signal during start-up runs the hooks registered so far; nothing
  // more is started after that.
  if (exiting::ShuttingDown()) return;
  if (common::Error err = StartCollection(storage.get(), grpc_address)) {
    Log().Error(err);
    return;
  }
  if (common::Error err = api::Init(*server, storage.get(), scheduler::Global())) {
    Log().Error(err);
    return;
  }
  scheduler::Start();
  Summarize(storage.get());

  Log().Infof("Запуск http сервера %s", http_address);
  http::Server* served = server.get();
  exiting::AtExit([served] {
    Log().Debug("Остановка http сервера");
    if (common::Error err = served->Close()) Log().Error(err);
  });

  if (!exiting::ShuttingDown()) {
    common::Error err = server->Serve(http_address);
    if (!err || err.Is(http::ErrServerClosed)) {
      Log().Info("Сервер http остановлен");
    } else {
      Log().Errorf("Ошибка http сервера: %s", err);
    }
  }
  exiting::WaitExit();
  // The storage, the scheduler and the gRPC service live until the process
  // ends: tasks may still hold them while the process exits.
  (void)storage.release();
  (void)server.release();
}

}  // namespace

int main() {
  Run();
  // Threads of the servers, the scheduler and the timers may still be
  // running: end the process without running static destructors under them.
  std::_Exit(0);
}
