// The server executable's start-up, logging and shutdown, seen from outside:
// its log lines, its files and its exit status.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "server_process.h"

namespace {

using testsupport::ServerOptions;
using testsupport::ReadFile;
using testsupport::ServerProcess;
using testsupport::TempDir;

// Holds a loopback port open so that the server cannot bind it.
class TakenPort {
 public:
  // addr{} leaves the port at 0, so bind picks a free one; getsockname then reads back which, and
  // address() hands it to a server in GRPC_ADDRESS or SERVER_ADDRESS. Listening keeps the port in
  // use until the destructor closes the socket, so the object has to outlive the server that is
  // meant to collide with it.
  TakenPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
    // getsockname reads len as the size of the buffer and overwrites it with the length it stored,
    // so it has to be set beforehand.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    address_ = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  }
  ~TakenPort() { ::close(fd_); }
  const std::string& address() const { return address_; }

 private:
  int fd_;
  std::string address_;
};

// A run that times out keeps all the defaults: the outputs are read only once the process has been
// reaped. A process ended by a signal within the time also has status -1, but its outputs are
// filled in.
struct Finished {
  int status = -1;  // exit status; -1 when it did not end by itself
  std::string out, err;
};

// Runs the server executable with args in dir and waits up to ten seconds
// for it to end (then kills it).
Finished RunWithArgs(const std::vector<std::string>& args, const TempDir& dir) {
  // The captured output goes to a directory of its own, so that dir holds only what the executable
  // creates there; callers check that dir for files.
  TempDir outputs;
  const std::string out = outputs.File("out"), err = outputs.File("err");
  const std::string bin = testsupport::BinPath("scostat");
  // execv takes non-const pointers but does not write through them. The array borrows the strings
  // of bin and args, which stay alive and unchanged until the call.
  std::vector<char*> argv{const_cast<char*>(bin.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // execv finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  // The child leaves through _exit, not exit: exit would run the test program's own exit handlers
  // and flush its copied stdio buffers a second time. Status 127 marks a failed set-up or exec and
  // differs from the 0 and 2 that the argument test expects.
  if (pid == 0) {
    // Files the server opens by relative name land in dir. From here on a relative bin, out or err
    // would be resolved against dir too.
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    if (!::freopen(out.c_str(), "w", stdout) || !::freopen(err.c_str(), "w", stderr)) ::_exit(127);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
  }
  Finished run;
  int wstatus = 0;
  // 1000 polls with 10 ms of sleep after each make the ten seconds. With WNOHANG waitpid returns 0
  // while the child still runs, and pid once it has been reaped.
  for (int i = 0; i < 1000; ++i) {
    if (::waitpid(pid, &wstatus, WNOHANG) == pid) {
      if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
      run.out = ReadFile(out);
      run.err = ReadFile(err);
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &wstatus, 0);
  // The blocking waitpid after SIGKILL reaps the child, so no zombie is left behind; wstatus is
  // ignored here and status stays -1.
  return run;
}

// A connected TCP client socket to "127.0.0.1:port", or -1.
int Connect(const std::string& address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // A recv on this socket gives up with -1 after ten seconds, so a server that neither answers nor
  // closes cannot hang the test.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// The search resumes one character after each hit, so overlapping matches count as well: "aa"
// occurs twice in "aaa".
size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The order of the hooks is read from the positions of their lines in the log. Both start lines
// are awaited first, so that the signal arrives when there are two services to stop.
TEST(Shutdown, SigtermRunsHooksInOrderAndExitsZero) {
  ServerProcess server;
  ASSERT_TRUE(server.WaitForLog("Запуск http сервера")) << server.Log();
  ASSERT_TRUE(server.WaitForLog("Запуск gRPC сервера")) << server.Log();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Log();
  std::string log = server.Log();
  size_t sig = log.find("Получен сигнал: 15, terminated");
  size_t grpc_stop = log.find("Остановка gRPC сервера");
  size_t http_stop = log.find("Остановка http сервера");
  // All three positions must be real before they are compared: npos is the largest size_t, so a
  // missing stop line would otherwise pass as coming after the signal.
  ASSERT_NE(sig, std::string::npos) << log;
  ASSERT_NE(grpc_stop, std::string::npos) << log;
  ASSERT_NE(http_stop, std::string::npos) << log;
  EXPECT_LT(sig, grpc_stop);
  EXPECT_LT(grpc_stop, http_stop);
  EXPECT_NE(log.find("Сервер gRPC остановлен"), std::string::npos) << log;
  EXPECT_NE(log.find("Сервер http остановлен"), std::string::npos) << log;
  // The signal line: time stamp, level, prefix padded to eight.
  EXPECT_TRUE(std::regex_search(
      log,
      std::regex(
          R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} - ERROR - Main     - Получен сигнал: 15, terminated\n)")))
      << log;
}

// Each signal needs a fresh process, since the one before it has ended. Exit status 0 also shows
// that the signal was handled: its default action would have killed the process instead.
TEST(Shutdown, EverySignalOfTheSetStopsTheServer) {
  const std::pair<int, const char*> cases[] = {
      {SIGINT, "2, interrupt"}, {SIGHUP, "1, hangup"}, {SIGQUIT, "3, quit"}};
  for (const auto& [signo, text] : cases) {
    ServerProcess server;
    ASSERT_TRUE(server.WaitForLog("Запуск http сервера")) << server.Log();
    server.Signal(signo);
    EXPECT_EQ(server.Wait(), 0) << text << "\n" << server.Log();
    EXPECT_NE(server.Log().find(std::string("Получен сигнал: ") + text), std::string::npos)
        << server.Log();
  }
}

TEST(Shutdown, SecondSignalIsSwallowed) {
  ServerProcess server;
  ASSERT_TRUE(server.WaitForLog("Запуск http сервера")) << server.Log();
  server.Signal(SIGTERM);
  // Sent without waiting for the first to be dealt with, so it arrives during shutdown. It must
  // neither kill the process, which would spoil the exit status, nor write a second signal line.
  server.Signal(SIGINT);
  EXPECT_EQ(server.Wait(), 0) << server.Log();
  EXPECT_EQ(Count(server.Log(), "Получен сигнал"), 1u) << server.Log();
}

TEST(LogFile, CreatedWith0644AndAppended) {
  TempDir dir;
  {
    // The server has exited before the file is examined, so the first run's text is complete when
    // it is read.
    ServerProcess server(ServerOptions{.workdir = dir.path()});
    ASSERT_TRUE(server.WaitForLog("Запуск http сервера")) << server.Log();
    server.Signal(SIGTERM);
    ASSERT_EQ(server.Wait(), 0);
  }
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("server.log").c_str(), &st), 0);
  // st_mode carries the file type as well; the mask leaves just the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::string first = ReadFile(dir.File("server.log"));
  EXPECT_NE(first.find("Запуск http сервера"), std::string::npos);
  EXPECT_EQ(first.find("\x1b["), std::string::npos) << "the file is always plain";
  {
    ServerProcess server(ServerOptions{.workdir = dir.path()});
    ASSERT_TRUE(server.WaitForLog("Запуск http сервера")) << server.Log();
    server.Signal(SIGTERM);
    ASSERT_EQ(server.Wait(), 0);
  }
  std::string both = ReadFile(dir.File("server.log"));
  // The old contents must still be there as an exact prefix: a truncated or rewritten file would
  // fail here, even if the new run logged the same lines.
  EXPECT_EQ(both.substr(0, first.size()), first);
  EXPECT_EQ(Count(both, "Запуск http сервера"), 2u);
}

TEST(LogSettings, UpperCaseLevelWarnsAndUsesInfo) {
  ServerProcess server(ServerOptions{.env = {{"LOG_LEVEL", "INFO"}}});
  ASSERT_TRUE(server.WaitForLog("Запуск http сервера")) << server.Log();
  server.Signal(SIGTERM);
  ASSERT_EQ(server.Wait(), 0);
  std::string log = server.Log();
  // The warning has a stamp of its own, with slashes and no milliseconds, level or prefix, unlike
  // the logger's "2024-05-01 08:00:00.000 - ERROR - ..." form.
  EXPECT_TRUE(std::regex_search(
      log,
      std::regex(
          R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d LOG_LEVEL может принимать значения: trace, debug, info, warn, error или off\n)")))
      << log;
  // Info threshold: the debug line of the HTTP hook is not written.
  EXPECT_EQ(log.find("Остановка http сервера"), std::string::npos) << log;
  // This line comes from the same shutdown and passes the info threshold, so the debug line is
  // absent because of its level and not because the hook did not run.
  EXPECT_NE(log.find("Сервер http остановлен"), std::string::npos) << log;
}

TEST(LogSettings, OffWritesNoLine) {
  ServerProcess server(ServerOptions{.env = {{"LOG_LEVEL", "off"}}});
  // There is no start line to wait for when nothing is logged, so the signal follows construction
  // directly.
  server.Signal(SIGTERM);
  ASSERT_EQ(server.Wait(), 0);
  EXPECT_EQ(server.Log(), "");
}

TEST(LogSettings, LogFileInMissingDirectoryReportsOnceAndGoesOn) {
  TempDir dir;
  ServerProcess server(
      ServerOptions{.workdir = dir.path(), .env = {{"LOG_FILE", dir.File("missing/x.log")}}});
  ASSERT_TRUE(server.WaitForLog("Запуск http сервера")) << server.Log();
  server.Signal(SIGTERM);
  ASSERT_EQ(server.Wait(), 0);
  std::string log = server.Log();
  // The server writes several lines during its run, yet the path may appear just once: the failure
  // to open is not repeated for each line.
  EXPECT_EQ(Count(log, "missing/x.log"), 1u) << log;
  EXPECT_NE(log.find("open " + dir.File("missing/x.log") + ":"), std::string::npos) << log;
  // Lines still reach the output captured by server.Log() although the file could not be opened.
  EXPECT_NE(log.find("Сервер http остановлен"), std::string::npos) << log;
}

TEST(StartUp, MissingDatabaseIsCreated) {
  TempDir dir;
  ServerProcess server(ServerOptions{.workdir = dir.path()});
  ASSERT_TRUE(server.WaitForLog("Запуск http сервера")) << server.Log();
  struct stat st {};
  EXPECT_EQ(::stat(dir.File("store.db").c_str(), &st), 0);
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
}

TEST(StartUp, BrokenDatabaseStopsWithStatusZero) {
  TempDir dir;
  {
    // The inner scope closes the stream, so the bytes are in the file before the server opens it.
    std::ofstream out(dir.File("store.db"));
    out << "this is not an SQLite database, but long enough to be read as one's header....";
  }
  // This server is expected to end during start-up, so the constructor must not wait for it to
  // become ready.
  ServerProcess server(ServerOptions{.workdir = dir.path(), .wait_ready = false});
  EXPECT_EQ(server.Wait(), 0) << server.Log();
  std::string log = server.Log();
  EXPECT_NE(log.find(" - ERROR - Sqlite   - "), std::string::npos) << log;
  EXPECT_NE(log.find("Ошибка инициализации БД "), std::string::npos) << log;
  EXPECT_EQ(log.find("Запуск http сервера"), std::string::npos) << log;
}

// One server per store.db: a second one on the same file stops at once
// with one line, as any failed start does (exit status 0), and leaves the
// first serving; once the first has stopped, it starts.
TEST(StartUp, SecondServerOnTheSameFileRefusesToStart) {
  TempDir dir;
  ServerProcess first(ServerOptions{.workdir = dir.path()});
  ASSERT_TRUE(first.WaitForLog("Запуск http сервера")) << first.Log();
  {
    ServerProcess second(ServerOptions{.workdir = dir.path(), .wait_ready = false});
    EXPECT_EQ(second.Wait(), 0) << second.Log();
    const std::string log = second.Log();
    EXPECT_EQ(Count(log, " - ERROR - "), 1u) << log;
    EXPECT_NE(log.find(" - ERROR - Main     - Ошибка инициализации БД файл занят другим процессом "
                       "scostat: на одном файле работает только один сервер\n"),
              std::string::npos)
        << log;
    // The bare word matches the start lines of both the HTTP and the gRPC service, so neither may
    // have been announced.
    EXPECT_EQ(log.find("Запуск"), std::string::npos) << log;
  }
  EXPECT_TRUE(first.Running());
  EXPECT_EQ(testsupport::HttpCall(first.http_address(), "GET", "/readyz").status, 200);
  first.Signal(SIGTERM);
  ASSERT_EQ(first.Wait(), 0);

  // The same directory and file work again once the first process has gone, so the refusal leaves
  // nothing behind that blocks a later start.
  ServerProcess again(ServerOptions{.workdir = dir.path()});
  EXPECT_TRUE(again.WaitForLog("Запуск http сервера")) << again.Log();
}

TEST(StartUp, TakenGrpcPortEndsTheProcessWithoutHttp) {
  // Declared before the server and so destroyed after it: the port stays occupied for the server's
  // whole life.
  TakenPort taken;
  ServerProcess server(
      ServerOptions{.env = {{"GRPC_ADDRESS", taken.address()}}, .wait_ready = false});
  EXPECT_EQ(server.Wait(), 0) << server.Log();
  EXPECT_FALSE(server.WaitHttpReady(std::chrono::milliseconds(200)));
  std::string log = server.Log();
  EXPECT_NE(log.find(" - ERROR - Main     - "), std::string::npos) << log;
  EXPECT_EQ(log.find("Запуск http сервера"), std::string::npos) << log;
}

// Unlike a taken gRPC port, a taken HTTP port does not end the process: gRPC goes on and a signal
// still gives a normal exit.
TEST(StartUp, TakenHttpPortKeepsCollectingUntilASignal) {
  TakenPort taken;
  ServerProcess server(
      ServerOptions{.env = {{"SERVER_ADDRESS", taken.address()}}, .wait_ready = false});
  ASSERT_TRUE(server.WaitForLog("Ошибка http сервера: ")) << server.Log();
  std::string log = server.Log();
  // The start line is written before the attempt to listen fails. If it were missing, find would
  // return npos and the comparison would fail, so no separate check is needed.
  EXPECT_LT(log.find("Запуск http сервера " + taken.address()), log.find("Ошибка http сервера: "));
  EXPECT_NE(log.find("Запуск gRPC сервера"), std::string::npos) << log;
  EXPECT_TRUE(server.Running());
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Log();
}

// An empty variable and an absent one are treated alike. The test uses the fixed default ports
// 8184 and 4444, so both must be free on the machine.
TEST(StartUp, UnsetOrEmptyAddressesMeanDefaults) {
  ServerProcess server(ServerOptions{
      .env = {{"SERVER_ADDRESS", ""}, {"GRPC_ADDRESS", testsupport::kUnset}}, .wait_ready = false});
  ASSERT_TRUE(server.WaitForLog("Запуск http сервера 0.0.0.0:8184")) << server.Log();
  EXPECT_TRUE(server.WaitForLog("Запуск gRPC сервера 0.0.0.0:4444")) << server.Log();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
}

}  // namespace

TEST(Arguments, HelpAndVersionPrintAndStartNothingOthersAreRefused) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char* out;  // expected in standard output
    const char* err;  // expected in standard error
  } cases[] = {
      {{"--help"}, 0, "HTTP_MAX_CONNECTIONS", ""},
      {{"--version"}, 0, "scostat ", ""},
      {{"--verbose"}, 2, "", "Неизвестный аргумент: --verbose"},
      {{"--help", "now"}, 2, "", "Неизвестный аргумент: now"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;
    const Finished run = RunWithArgs(c.args, dir);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    // Help that was asked for goes to standard output; a refused argument prints it to standard
    // error along with the message. For "--help now" the status is 2, so err is searched although
    // the first argument is --help.
    const std::string& help = c.status == 0 ? run.out : run.err;
    if (c.args[0] != "--version") {
      for (const char* variable :
           {"SERVER_ADDRESS", "GRPC_ADDRESS", "UPDATE_REQUEST_INTERVAL", "UPDATE_REQUEST_LIMIT",
            "LOG_LEVEL", "LOG_FILE", "DATABASE_URL", "DATABASE_POOL"}) {
        EXPECT_NE(help.find(variable), std::string::npos) << variable;
      }
    }
    struct stat st {};
    // RunWithArgs made dir the working directory, so a server that had started with default
    // settings would have left its database and log here.
    EXPECT_NE(::stat(dir.File("store.db").c_str(), &st), 0) << "nothing was started";
    EXPECT_NE(::stat(dir.File("server.log").c_str(), &st), 0) << "nothing was started";
  }
}

TEST(Connections, BeyondTheCapNewConnectionsAreClosedAtOnce) {
  constexpr int kCap = 4;
  ServerProcess server(ServerOptions{.env = {{"HTTP_MAX_CONNECTIONS", std::to_string(kCap)}}});
  ASSERT_TRUE(server.WaitHttpReady()) << server.Log();
  // kCap + 3 connections open at once, then a request on each: at most
  // kCap are answered, the rest were closed without an answer.
  std::vector<int> open;
  // All seven are opened before any request is sent, so they compete for the four places at the
  // same time.
  for (int i = 0; i < kCap + 3; ++i) open.push_back(Connect(server.http_address()));
  int answered = 0, closed = 0;
  const std::string request = "GET /manifest.json HTTP/1.1\r\nHost: x\r\n\r\n";
  // The result of send is ignored: on a connection already closed by the server it may fail, and
  // MSG_NOSIGNAL turns the SIGPIPE that would end the test into an error. The recv below decides
  // the outcome.
  for (int fd : open) {
    ASSERT_GE(fd, 0);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char head[16] = {};
    // One byte is held back so that head stays null-terminated; the remaining 15 are enough for
    // the 12 characters of "HTTP/1.1 200". A close gives 0, a reset or timeout -1, and all of
    // these count as closed.
    const ssize_t n = ::recv(fd, head, sizeof head - 1, 0);
    if (n > 0 && std::string(head).starts_with("HTTP/1.1 200")) {
      ++answered;
    } else {
      ++closed;
    }
  }
  EXPECT_GE(answered, 1);
  EXPECT_LE(answered, kCap);
  // Every connection is counted once, so with 7 in total this is the same limit as answered <= 4.
  EXPECT_GE(closed, 3);

  // Places freed take new connections again.
  for (int fd : open) ::close(fd);
  int status = 0;
  // The server may take a moment to notice the closed sockets and free their places, so a refused
  // call is retried, with up to 100 pauses of 20 ms.
  for (int attempt = 0; attempt < 100 && status != 200; ++attempt) {
    status = testsupport::HttpCall(server.http_address(), "GET", "/manifest.json").status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status, 200);
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Log();
}
