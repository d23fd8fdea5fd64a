// The server executable's start-up, logging and shutdown, seen from outside:
// its log lines, its files and its exit status.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "server_process.h"

namespace {

using testsupport::ServerOptions;
using testsupport::ServerProcess;
using testsupport::TempDir;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Holds a loopback port open so that the server cannot bind it.
class TakenPort {
 public:
  TakenPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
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

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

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
  ASSERT_NE(sig, std::string::npos) << log;
  ASSERT_NE(grpc_stop, std::string::npos) << log;
  ASSERT_NE(http_stop, std::string::npos) << log;
  EXPECT_LT(sig, grpc_stop);
  EXPECT_LT(grpc_stop, http_stop);
  EXPECT_NE(log.find("Сервер gRPC остановлен"), std::string::npos) << log;
  EXPECT_NE(log.find("Сервер http остановлен"), std::string::npos) << log;
  // The signal line: time stamp, level, prefix padded to eight.
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} - ERROR - Main     - Получен сигнал: 15, terminated\n)")))
      << log;
}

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
  server.Signal(SIGINT);
  EXPECT_EQ(server.Wait(), 0) << server.Log();
  EXPECT_EQ(Count(server.Log(), "Получен сигнал"), 1u) << server.Log();
}

TEST(LogFile, CreatedWith0644AndAppended) {
  TempDir dir;
  {
    ServerProcess server(ServerOptions{.workdir = dir.path()});
    ASSERT_TRUE(server.WaitForLog("Запуск http сервера")) << server.Log();
    server.Signal(SIGTERM);
    ASSERT_EQ(server.Wait(), 0);
  }
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("server.log").c_str(), &st), 0);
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
  EXPECT_EQ(both.substr(0, first.size()), first);
  EXPECT_EQ(Count(both, "Запуск http сервера"), 2u);
}

TEST(LogSettings, UpperCaseLevelWarnsAndUsesInfo) {
  ServerProcess server(ServerOptions{.env = {{"LOG_LEVEL", "INFO"}}});
  ASSERT_TRUE(server.WaitForLog("Запуск http сервера")) << server.Log();
  server.Signal(SIGTERM);
  ASSERT_EQ(server.Wait(), 0);
  std::string log = server.Log();
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d LOG_LEVEL может принимать значения: trace, debug, info, warn, error или off\n)")))
      << log;
  // Info threshold: the debug line of the HTTP hook is not written.
  EXPECT_EQ(log.find("Остановка http сервера"), std::string::npos) << log;
  EXPECT_NE(log.find("Сервер http остановлен"), std::string::npos) << log;
}

TEST(LogSettings, OffWritesNoLine) {
  ServerProcess server(ServerOptions{.env = {{"LOG_LEVEL", "off"}}});
  server.Signal(SIGTERM);
  ASSERT_EQ(server.Wait(), 0);
  EXPECT_EQ(server.Log(), "");
}

TEST(LogSettings, LogFileInMissingDirectoryReportsOnceAndGoesOn) {
  TempDir dir;
  ServerProcess server(ServerOptions{.workdir = dir.path(),
                                     .env = {{"LOG_FILE", dir.File("missing/x.log")}}});
  ASSERT_TRUE(server.WaitForLog("Запуск http сервера")) << server.Log();
  server.Signal(SIGTERM);
  ASSERT_EQ(server.Wait(), 0);
  std::string log = server.Log();
  EXPECT_EQ(Count(log, "missing/x.log"), 1u) << log;
  EXPECT_NE(log.find("open " + dir.File("missing/x.log") + ":"), std::string::npos) << log;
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
    std::ofstream out(dir.File("store.db"));
    out << "this is not an SQLite database, but long enough to be read as one's header....";
  }
  ServerProcess server(ServerOptions{.workdir = dir.path(), .wait_ready = false});
  EXPECT_EQ(server.Wait(), 0) << server.Log();
  std::string log = server.Log();
  EXPECT_NE(log.find(" - ERROR - Sqlite   - "), std::string::npos) << log;
  EXPECT_NE(log.find("Ошибка инициализации БД "), std::string::npos) << log;
  EXPECT_EQ(log.find("Запуск http сервера"), std::string::npos) << log;
}

TEST(StartUp, TakenGrpcPortEndsTheProcessWithoutHttp) {
  TakenPort taken;
  ServerProcess server(ServerOptions{.env = {{"GRPC_ADDRESS", taken.address()}}, .wait_ready = false});
  EXPECT_EQ(server.Wait(), 0) << server.Log();
  EXPECT_FALSE(server.WaitHttpReady(std::chrono::milliseconds(200)));
  std::string log = server.Log();
  EXPECT_NE(log.find(" - ERROR - Main     - "), std::string::npos) << log;
  EXPECT_EQ(log.find("Запуск http сервера"), std::string::npos) << log;
}

TEST(StartUp, TakenHttpPortKeepsCollectingUntilASignal) {
  TakenPort taken;
  ServerProcess server(ServerOptions{.env = {{"SERVER_ADDRESS", taken.address()}}, .wait_ready = false});
  ASSERT_TRUE(server.WaitForLog("Ошибка http сервера: ")) << server.Log();
  std::string log = server.Log();
  EXPECT_LT(log.find("Запуск http сервера " + taken.address()), log.find("Ошибка http сервера: "));
  EXPECT_NE(log.find("Запуск gRPC сервера"), std::string::npos) << log;
  EXPECT_TRUE(server.Running());
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Log();
}

TEST(StartUp, UnsetOrEmptyAddressesMeanDefaults) {
  ServerProcess server(ServerOptions{
      .env = {{"SERVER_ADDRESS", ""}, {"GRPC_ADDRESS", testsupport::kUnset}}, .wait_ready = false});
  ASSERT_TRUE(server.WaitForLog("Запуск http сервера 0.0.0.0:8184")) << server.Log();
  EXPECT_TRUE(server.WaitForLog("Запуск gRPC сервера 0.0.0.0:4444")) << server.Log();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
}

}  // namespace
