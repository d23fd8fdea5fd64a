/*
 * Starts the server executable as a child process for tests and talks to it from outside. The
 * ServerProcess constructor settles directory, environment and ports, launches the child with its
 * standard error on a pipe and, unless told otherwise, waits for the HTTP port, retrying when a
 * chosen port was taken meanwhile. A reader thread and Log() drain that pipe into one buffer under
 * one mutex. Running() is the one place that reaps the server, and Wait() and Discard() go through
 * it, so its exit status is collected once. HttpCall opens a new connection for each request and
 * reports an exception as status 0.
 */
#include "server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace asio = boost::asio;

// Ports are taken below the kernel's ephemeral range (32768 and up on
// Linux), which the many client sockets of tests running at once draw
// from. Test processes running at once keep apart through a lock file per
// port, held until the process ends, so that no two servers of one run are
// given the same port.
int FreePort() {
  // Gives ports 20000 to 31999.
  constexpr int kFirst = 20000, kCount = 12000;
  const std::string dir = "/tmp/scostat-test-ports";
  // Only the process that creates the folder sets its mode. chmod is needed because the umask cuts
  // the mode given to mkdir; the sticky bit keeps users from removing each other's files.
  if (::mkdir(dir.c_str(), 0777) == 0) ::chmod(dir.c_str(), 01777);
  thread_local std::mt19937 random(std::random_device{}());
  const int start = static_cast<int>(random() % kCount);
  for (int i = 0; i < kCount; ++i) {
    // Starts at a random place and wraps round: with start 11990 and i 15 the port is 20000 +
    // 12005 % 12000 = 20005.
    const int port = kFirst + (start + i) % kCount;
    // O_CLOEXEC matters for the lock: a server started later would otherwise inherit the
    // descriptor and keep the port locked after the test process has ended.
    const int lock =
        ::open((dir + "/" + std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // Without the folder (another user's, say) the bind check alone decides.
    if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
      ::close(lock);
      // flock belongs to the open file, not to the process, so a port that this process took
      // earlier is skipped here as well.
      continue;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // The socket never listens or connects, so closing it leaves nothing behind that would keep
    // the server from binding the port.
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    // The lock stays with the process (its descriptor is never closed).
    if (free) return port;
    if (lock >= 0) ::close(lock);
  }
  throw std::runtime_error("no free port");
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "scostat-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // The error code form does not throw on a failed removal, which a destructor must not do.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string BinPath(std::string_view name) {
  const char* dir = std::getenv("SCOSTAT_BIN_DIR");
  std::string base = dir ? dir : "build/bin";
  return base + "/" + std::string(name);
}

CommandResult RunCommand(const std::string& command) {
  CommandResult r;
  FILE* pipe = ::popen(command.c_str(), "r");
  // The default result, status -1 and no output, stands for a shell that could not be started.
  if (pipe == nullptr) return r;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) r.output.append(buf, n);
  // Output is read to its end first; pclose waits for the command, which could otherwise hang on a
  // full pipe.
  const int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

static bool CanConnect(const std::string& address) {
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = address.substr(0, colon);
  int port = std::stoi(address.substr(colon + 1));
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host == "0.0.0.0" ? "127.0.0.1" : host.c_str(), &addr.sin_addr);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

ServerProcess::ServerProcess(ServerOptions options) {
  if (options.workdir.empty()) {
    // A directory made here goes with the object, after the destructor body has stopped the
    // server; one passed in is left to the caller.
    own_dir_ = std::make_unique<TempDir>();
    workdir_ = own_dir_->path();
  } else {
    workdir_ = options.workdir;
  }
  auto& env = options.env;
  // A key set to kUnset counts as present, so a test can still run the server without the
  // variable.
  if (!env.count("LOG_LEVEL")) env["LOG_LEVEL"] = "debug";
  // The chain's days are UTC's unless a test names another zone, whatever
  // the machine's.
  if (!env.count("TIME_ZONE")) env["TIME_ZONE"] = "UTC";
  // Must be noted before the loop, which writes both keys itself; after that they would look like
  // the test's own.
  const bool own_http = !env.count("SERVER_ADDRESS");
  const bool own_grpc = !env.count("GRPC_ADDRESS");
  for (int attempt = 1;; ++attempt) {
    if (own_http) env["SERVER_ADDRESS"] = "127.0.0.1:" + std::to_string(FreePort());
    if (own_grpc) env["GRPC_ADDRESS"] = "127.0.0.1:" + std::to_string(FreePort());
    http_address_ = env["SERVER_ADDRESS"];
    grpc_address_ = env["GRPC_ADDRESS"];
    Launch(env);
    if (!options.wait_ready) return;
    // Another test may take a port chosen here before the server binds it;
    // the server then stops at once and is started again on other ports.
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(10000);
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (CanConnect(http_address_)) return;
      // exited records why the loop ended: true for a server that stopped, false for the deadline.
      if ((exited = !Running())) break;
      std::this_thread::sleep_for(milliseconds(20));
    }
    // Otherwise the test decides: the log tells what happened.
    if (!exited || !(own_http || own_grpc) || attempt == 3 ||
        Log().find("Address already in use") == std::string::npos) {
      return;
    }
    // Also clears the log, so the next attempt is not judged by this one's bind error.
    Discard();
  }
}

void ServerProcess::Launch(const std::map<std::string, std::string>& env) {
  int pipefd[2];
  // Both ends close on exec; dup2 clears that flag on the child's standard error only. Other
  // children thus do not hold the write end open and delay the end of file.
  if (::pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::string bin = BinPath("scostat");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(pipefd[1], STDERR_FILENO);
    if (::chdir(workdir_.c_str()) != 0) ::_exit(127);
    for (const auto& [k, v] : env) {
      if (v == kUnset) {
        ::unsetenv(k.c_str());
      } else {
        ::setenv(k.c_str(), v.c_str(), 1);
      }
    }
    ::execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipefd[1]);
  // Made non-blocking because DrainLocked() reads until nothing is left, while holding the mutex.
  stderr_fd_ = pipefd[0];
  ::fcntl(stderr_fd_, F_SETFL, ::fcntl(stderr_fd_, F_GETFL) | O_NONBLOCK);
  // Keeps the pipe from filling up and blocking the server when no test asks for the log. poll
  // waits outside the lock, so Log() can get in.
  reader_ = std::thread([this] {
    for (;;) {
      pollfd p{stderr_fd_, POLLIN, 0};
      ::poll(&p, 1, 100);
      std::lock_guard<std::mutex> lock(mu_);
      if (eof_ || !DrainLocked()) {
        eof_ = true;
        break;
      }
    }
  });
}

void ServerProcess::Discard() {
  if (Running()) {
    ::kill(pid_, SIGKILL);
    Wait(milliseconds(5000));
  }
  // Joined before the descriptor is closed, or the thread could poll a number already reused for
  // another file.
  if (reader_.joinable()) reader_.join();
  if (stderr_fd_ >= 0) ::close(stderr_fd_);
  stderr_fd_ = -1;
  // Back to the initial state, so that Launch() can be called again.
  pid_ = -1;
  reaped_ = false;
  exit_status_ = -1;
  std::lock_guard<std::mutex> lock(mu_);
  log_.clear();
  eof_ = false;
}

ServerProcess::~ServerProcess() { Discard(); }

bool ServerProcess::DrainLocked() const {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(stderr_fd_, buf, sizeof buf);
    if (n > 0) {
      log_.append(buf, static_cast<size_t>(n));
      continue;
    }
    // The pipe is empty for now or the read was interrupted; the rest is left to the next call.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    return false;  // end of file: the process and its children closed it
  }
}

std::string ServerProcess::Log() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Whatever the server wrote before this call is in the pipe already.
  if (!eof_) eof_ = !DrainLocked();
  return log_;
}

bool ServerProcess::WaitForLog(std::string_view needle, milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    if (Log().find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  // One last look, for a line that came during the final sleep. The whole log is searched, so an
  // earlier occurrence counts too.
  return Log().find(needle) != std::string::npos;
}

bool ServerProcess::WaitHttpReady(milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (CanConnect(http_address_)) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return false;
}

void ServerProcess::Signal(int signo) const {
  // kill with 0 or -1 would signal a whole group or every process it may reach.
  if (pid_ > 0) ::kill(pid_, signo);
}

bool ServerProcess::Running() {
  if (reaped_ || pid_ <= 0) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    // A signal gives a value no exit status or timeout has: SIGKILL, 9, gives -137.
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -128 - WTERMSIG(status);
    return false;
  }
  return true;
}

int ServerProcess::Wait(milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(milliseconds(10));
  }
  // The reader ends at end of file, so the log is complete when Wait() returns the status.
  if (reader_.joinable()) reader_.join();
  return exit_status_;
}

std::string HttpResponse::Header(std::string_view name) const {
  // HttpCall stores names in lower case, so Content-Type is looked up as content-type.
  std::string key(name);
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  auto it = headers.find(key);
  return it == headers.end() ? std::string() : it->second;
}

HttpResponse HttpCall(const std::string& address, const std::string& method,
                      const std::string& target, const std::string& body,
                      const std::map<std::string, std::string>& headers,
                      const std::string& source) {
  HttpResponse out;
  try {
    asio::io_context ioc;
    asio::ip::tcp::resolver resolver(ioc);
    auto colon = address.rfind(':');
    auto results = resolver.resolve(address.substr(0, colon), address.substr(colon + 1));
    beast::tcp_stream stream(ioc);
    stream.expires_after(std::chrono::seconds(30));
    if (source.empty()) {
      stream.connect(results);
    } else {
      auto& socket = stream.socket();
      socket.open(asio::ip::tcp::v4());
      // Port 0 lets the system choose. Binding has to come before connecting, and only the first
      // resolved address is tried.
      socket.bind({asio::ip::make_address(source), 0});
      socket.connect(*results.begin());
    }
    bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(method), target, 11};
    // A method Beast does not know is sent as its literal text.
    if (req.method() == bhttp::verb::unknown) req.method_string(method);
    req.set(bhttp::field::host, address);
    for (const auto& [k, v] : headers) req.set(k, v);
    req.body() = body;
    // Sets the length header from the body, so it must follow the body.
    req.prepare_payload();
    bhttp::write(stream, req);
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(1ull << 30);
    bhttp::read(stream, buffer, parser);
    auto& res = parser.get();
    out.status = res.result_int();
    for (const auto& f : res) {
      std::string key(f.name_string());
      std::transform(key.begin(), key.end(), key.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      // Of repeated headers the last one is kept.
      out.headers[key] = std::string(f.value());
    }
    out.body = res.body();
    beast::error_code ec;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  } catch (const std::exception&) {
    // Covers a failure at any step, including a broken answer after a good connection.
    out.status = 0;
  }
  return out;
}

HttpResponse PostJson(const std::string& address, const std::string& target,
                      const std::string& body) {
  return HttpCall(address, "POST", target, body, {{"Content-Type", "application/json"}});
}

}  // namespace testsupport
