// The process-wide shutdown driven by real signals. Each case runs in a
// fresh child process (a death test re-executing this binary), since the
// first signal ends the watcher's part for the whole process.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "shutdown/shutdown.h"

namespace exiting {
namespace {

using namespace std::chrono_literals;

// Child side: sends the log to a file of its own, so that its lines can be
// waited for, and returns the file's path.
std::string LogToTempFile() {
  char path[] = "/tmp/shutdown_signal_test_XXXXXX";
  const int fd = ::mkstemp(path);
  ::close(fd);
  ::setenv("LOG_FILE", path, 1);
  ::unsetenv("LOG_LEVEL");
  return path;
}

// Polls until pred holds (or about ten seconds have passed).
template <class Pred>
void AwaitCondition(Pred pred) {
  for (int i = 0; i < 1000 && !pred(); ++i) std::this_thread::sleep_for(10ms);
}

bool Pending(int signo) {
  sigset_t set;
  sigpending(&set);
  return sigismember(&set, signo) == 1;
}

bool FileHas(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str().find(text) != std::string::npos;
}

void Say(const char* text) {
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, std::strlen(text));
}

const char kStamp[] = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}";

class SignalTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SignalTest, FirstSignalLogsAndRunsHooksLaterOnesAreSwallowed) {
  const struct {
    int signo;
    const char* line;
    int second;
  } cases[] = {
      {SIGINT, "2, interrupt", SIGTERM},
      {SIGTERM, "15, terminated", SIGINT},
      {SIGHUP, "1, hangup", SIGQUIT},
      {SIGQUIT, "3, quit", SIGHUP},  // no core dump, no immediate exit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EXIT(
        {
          const std::string log = LogToTempFile();
          Init();
          AtExit([] { Say("hook 1\n"); });
          AtExit([] { Say("hook 2\n"); });
          ::kill(::getpid(), c.signo);
          WaitExit();
          AwaitCondition([&] { return FileHas(log, "Получен сигнал"); });
          // A second signal of the set is taken by the watcher and dropped.
          ::kill(::getpid(), c.second);
          AwaitCondition([&] { return !Pending(c.second); });
          std::this_thread::sleep_for(50ms);
          Exit();  // the entry point's own call: nothing left to run
          Say(ShuttingDown() ? "done\n" : "not shutting down\n");
          ::unlink(log.c_str());
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        std::string("^") + kStamp + " - ERROR - Main     - Получен сигнал: " + c.line +
            "\nhook 1\nhook 2\ndone\n$");
  }
}

TEST_F(SignalTest, SignalDuringARunningExitChangesNothing) {
  EXPECT_EXIT(
      {
        const std::string log = LogToTempFile();
        Init();
        static int runs = 0;
        AtExit([] {
          ++runs;
          // The signal arrives while this hook is running.
          ::kill(::getpid(), SIGTERM);
          AwaitCondition([] { return !Pending(SIGTERM); });
        });
        Exit();
        WaitExit();
        AwaitCondition([&] { return FileHas(log, "Получен сигнал"); });
        Say(runs == 1 ? "hooks ran once\n" : "hooks ran again\n");
        ::unlink(log.c_str());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      std::string("^") + kStamp +
          " - ERROR - Main     - Получен сигнал: 15, terminated\nhooks ran once\n$");
}

}  // namespace
}  // namespace exiting
