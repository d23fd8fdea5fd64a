// The signals the server takes besides the termination signals, seen from
// outside: SIGPIPE from a reader of standard error that went away, SIGUSR1
// (the log file opened again, after logrotate), SIGUSR2 (nothing).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "server_process.h"

namespace {

using std::chrono::milliseconds;
using testsupport::HttpCall;
using testsupport::ServerOptions;
using testsupport::ReadFile;
using testsupport::ServerProcess;
using testsupport::TempDir;

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Polls until pred holds or about ten seconds have passed.
template <class Pred>
bool Eventually(Pred pred) {
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return pred();
}

// The removed files named `name` that the process holds open.
size_t RemovedFilesHeld(pid_t pid, const std::string& name) {
  size_t n = 0;
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && target.ends_with("/" + name + " (deleted)")) ++n;
  }
  return n;
}

// As `scostat 2>&1 | head -c 300`: the reader of standard error leaves after
// the first lines; the server goes on serving and logging to its file.
TEST(Signals, ClosedStandardErrorDoesNotEndTheServer) {
  TempDir dir;
  const std::string http = "127.0.0.1:" + std::to_string(testsupport::FreePort());
  const std::string grpc = "127.0.0.1:" + std::to_string(testsupport::FreePort());
  const std::string bin = testsupport::BinPath("scostat");
  int pipefd[2];
  ASSERT_EQ(::pipe2(pipefd, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipefd[1], STDERR_FILENO);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    ::setenv("SERVER_ADDRESS", http.c_str(), 1);
    ::setenv("GRPC_ADDRESS", grpc.c_str(), 1);
    ::setenv("LOG_LEVEL", "debug", 1);
    ::execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipefd[1]);
  std::string head;
  char buf[300];
  while (head.size() < 300) {
    const ssize_t n = ::read(pipefd[0], buf, sizeof buf - head.size());
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  ::close(pipefd[0]);
  ASSERT_EQ(head.size(), 300u) << head;

  // Requests are logged at debug level: each is a write to the closed pipe.
  ASSERT_TRUE(Eventually([&] { return HttpCall(http, "GET", "/healthz").status == 200; }));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(HttpCall(http, "GET", "/healthz").status, 200);
  int wstatus = 0;
  EXPECT_EQ(::waitpid(pid, &wstatus, WNOHANG), 0) << "the server ended";
  EXPECT_TRUE(
      Eventually([&] { return Count(ReadFile(dir.File("server.log")), "/healthz") >= 21; }));

  ::kill(pid, SIGTERM);
  ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << WTERMSIG(wstatus);
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  EXPECT_NE(ReadFile(dir.File("server.log")).find("Сервер http остановлен"), std::string::npos);
}

// logrotate renames the file (or an operator removes it), then sends
// SIGUSR1: the lines that follow go to a new file of that name, and the
// old one is no longer held open.
TEST(Signals, Sigusr1OpensTheLogFileAgain) {
  TempDir dir;
  ServerProcess server(ServerOptions{.workdir = dir.path()});
  ASSERT_TRUE(server.WaitForLog("Запуск http сервера")) << server.Log();
  const std::string log = dir.File("server.log");
  const std::string reopened = "Файл журнала открыт заново: server.log";

  ASSERT_EQ(::rename(log.c_str(), dir.File("server.log.1").c_str()), 0);
  server.Signal(SIGUSR1);
  ASSERT_TRUE(server.WaitForLog(reopened)) << server.Log();
  EXPECT_EQ(HttpCall(server.http_address(), "GET", "/healthz").status, 200);
  ASSERT_TRUE(Eventually([&] { return ReadFile(log).find("/healthz") != std::string::npos; }));
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  const std::string rotated = ReadFile(dir.File("server.log.1"));
  EXPECT_NE(rotated.find("Запуск http сервера"), std::string::npos);
  EXPECT_EQ(rotated.find(reopened), std::string::npos) << rotated;
  EXPECT_EQ(rotated.find("/healthz"), std::string::npos) << rotated;

  // Removed: its space is given back once the server lets it go.
  ASSERT_EQ(::unlink(log.c_str()), 0);
  EXPECT_EQ(RemovedFilesHeld(server.pid(), "server.log"), 1u);
  server.Signal(SIGUSR1);
  ASSERT_TRUE(Eventually([&] { return ReadFile(log).find(reopened) != std::string::npos; }));
  EXPECT_EQ(RemovedFilesHeld(server.pid(), "server.log"), 0u);

  // Not a termination signal: SIGTERM is still the first one.
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Log();
  EXPECT_NE(server.Log().find("Получен сигнал: 15, terminated"), std::string::npos);
}

TEST(Signals, Sigusr2IsIgnored) {
  ServerProcess server;
  ASSERT_TRUE(server.WaitForLog("Запуск http сервера")) << server.Log();
  server.Signal(SIGUSR2);
  server.Signal(SIGUSR2);
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_TRUE(server.Running());
  EXPECT_EQ(HttpCall(server.http_address(), "GET", "/healthz").status, 200);
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Log();
  EXPECT_EQ(Count(server.Log(), "Получен сигнал"), 1u) << server.Log();
}

}  // namespace
