// Test support: run the real scostat executable in a temporary working
// directory on free loopback ports, read its log, signal it, and talk HTTP
// to it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace testsupport {

using std::chrono::milliseconds;

// An env value that removes the variable from the child's environment.
inline constexpr const char* kUnset = "\x01unset";

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// Path of an executable of the build (build/bin/<name>).
std::string BinPath(std::string_view name);

struct CommandResult {
  int status = -1;     // the exit status; -1 when the command did not exit
  std::string output;  // its standard output (append 2>&1 for standard error)
};

// Runs command with /bin/sh and waits for its end.
CommandResult RunCommand(const std::string& command);

struct ServerOptions {
  // Working directory; a new temporary one when empty.
  std::string workdir;
  // Environment on top of the test's own. SERVER_ADDRESS and GRPC_ADDRESS
  // default to free loopback ports (with wait_ready, a start that finds one
  // taken meanwhile is made again on others); LOG_LEVEL defaults to "debug".
  std::map<std::string, std::string> env;
  // Wait until the HTTP port accepts connections before returning.
  bool wait_ready = true;
};

// The server executable as a child process. Its standard error is
// collected; the destructor kills it if it still runs.
class ServerProcess {
 public:
  explicit ServerProcess(ServerOptions options = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  const std::string& http_address() const { return http_address_; }
  const std::string& grpc_address() const { return grpc_address_; }
  const std::string& workdir() const { return workdir_; }
  pid_t pid() const { return pid_; }

  // Everything the server wrote to standard error before this call.
  std::string Log() const;
  // Waits until the log contains needle.
  bool WaitForLog(std::string_view needle, milliseconds timeout = milliseconds(10000)) const;
  // Waits until a TCP connection to the HTTP address succeeds.
  bool WaitHttpReady(milliseconds timeout = milliseconds(10000)) const;

  void Signal(int signo) const;
  // The exit status, or -1 if the process is still running after timeout
  // (or was ended by a signal: then -128 - signo).
  int Wait(milliseconds timeout = milliseconds(10000));
  bool Running();

 private:
  // Starts the executable with env on top of the test's environment.
  void Launch(const std::map<std::string, std::string>& env);
  // Kills the process if it runs and forgets it and its log.
  void Discard();

  std::string workdir_;
  std::unique_ptr<TempDir> own_dir_;
  std::string http_address_;
  std::string grpc_address_;
  pid_t pid_ = -1;
  int exit_status_ = -1;
  bool reaped_ = false;
  int stderr_fd_ = -1;
  std::thread reader_;
  // Reads what the pipe holds into log_; false at end of file. Both the
  // reader thread and Log() drain under mu_, so Log() never misses bytes
  // that were written before it was called.
  bool DrainLocked() const;

  mutable std::mutex mu_;
  mutable std::string log_;
  mutable bool eof_ = false;
};

struct HttpResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  // The header's value, empty when absent (name in any case).
  std::string Header(std::string_view name) const;
};

// One HTTP/1.1 request on a new connection; status 0 when the connection
// failed. Headers are sent as given (add Content-Type yourself). source:
// the local address to connect from ("127.0.0.2": any of 127/8 reaches a
// loopback server), the system's choice when empty.
HttpResponse HttpCall(const std::string& address, const std::string& method,
                      const std::string& target, const std::string& body = "",
                      const std::map<std::string, std::string>& headers = {},
                      const std::string& source = "");

// POST with a JSON body (Content-Type: application/json).
HttpResponse PostJson(const std::string& address, const std::string& target,
                      const std::string& body = "");

}  // namespace testsupport
