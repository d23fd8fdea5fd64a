#include "shutdown/shutdown.h"

#include <pthread.h>
#include <signal.h>

#include <mutex>
#include <thread>

#include "logger/logger.h"
#include "logger/settings.h"
#include "shutdown/coordinator.h"

namespace exiting {
namespace {

// Lives as long as the process: the signal watcher may use it while the
// process ends.
Coordinator& Process() {
  static auto* coordinator = new Coordinator();
  return *coordinator;
}

const logger::Logger& Log() {
  static const logger::Logger log("Main");
  return log;
}

struct HandledSignal {
  int number;
  const char* name;
};
constexpr HandledSignal kSignals[] = {
    {SIGINT, "interrupt"}, {SIGTERM, "terminated"}, {SIGHUP, "hangup"}, {SIGQUIT, "quit"}};

const char* SignalName(int number) {
  for (const auto& s : kSignals) {
    if (s.number == number) return s.name;
  }
  return "unknown";
}

// SIGUSR1: the log file is opened again (after logrotate renamed it).
void ReopenLog() {
  if (common::Error err = logger::ReopenFile()) {
    Log().Errorf("Файл журнала не открыт заново: %s", err);
    return;
  }
  Log().Infof("Файл журнала открыт заново: %s", logger::ProcessSettings().file_path);
}

// Reopens the log on every SIGUSR1; handles the first termination signal
// and takes and drops every later one, so that they neither start anything
// nor end the process.
void Watch(sigset_t set) {
  bool first = true;
  for (;;) {
    int number = 0;
    if (sigwait(&set, &number) != 0) continue;
    if (number == SIGUSR1) {
      ReopenLog();
      continue;
    }
    if (!first) continue;
    first = false;
    Log().Errorf("Получен сигнал: %d, %s", number, SignalName(number));
    Process().Exit();
  }
}

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A closed reader of standard error (scostat | head) or a peer gone
    // makes writes fail with EPIPE instead of ending the process; SIGUSR2
    // means nothing here.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGUSR2, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    for (const auto& s : kSignals) sigaddset(&set, s.number);
    sigaddset(&set, SIGUSR1);
    // Threads started from here on inherit the mask; only the watcher takes
    // the signals.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(Watch, set).detach();
  });
}

void AtExit(std::function<void()> hook) { Process().AtExit(std::move(hook)); }

void Exit() { Process().Exit(); }

void WaitExit() { Process().WaitExit(); }

bool ShuttingDown() { return Process().ShuttingDown(); }

}  // namespace exiting
