// The HTTP front as the server runs it (request log at the process's level,
// gzip, the embedded console) plus one tiny route, on a given address, for
// the HTTP benchmarks.
//
//   http_bench_server [address]     (default 127.0.0.1:0)
//
// Prints "listening <port>", then the console assets the benchmark uses
// ("asset-precompressed <path>": the largest script with a gzip twin,
// "asset-compressed <path>": the largest one without), and serves until
// SIGINT or SIGTERM. The route /bench/tiny answers a two-byte body: the
// framework's own ceiling.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <thread>

#include "http/echo_logger.h"
#include "http/gzip.h"
#include "http/http.h"
#include "static/static.h"

namespace {

// Lets the process hold as many connections as the system allows.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// The largest file under assets/ ending in ".js", with or without a gzip twin.
std::string LargestScript(const static_files::Tree& tree, bool with_twin) {
  std::string best;
  size_t best_size = 0;
  for (const static_files::File& file : tree.files()) {
    std::string path(file.path);
    if (path.rfind("assets/", 0) != 0 || !path.ends_with(".js")) continue;
    bool has_twin = tree.Find(path + ".gz") != nullptr;
    if (has_twin == with_twin && file.data.size() > best_size) {
      best = "/" + path;
      best_size = file.data.size();
    }
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::string address = argc > 1 ? argv[1] : "127.0.0.1:0";
  RaiseOpenFileLimit();

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  const static_files::Tree& console = static_files::ConsoleTree();
  http::ServerOptions options;
  options.on_listening = [&](int port) {
    std::printf("listening %d\n", port);
    std::printf("asset-precompressed %s\n", LargestScript(console, true).c_str());
    std::printf("asset-compressed %s\n", LargestScript(console, false).c_str());
    std::fflush(stdout);
  };
  auto server = http::NewServer(options);
  server->Use(http::EchoLogger());
  server->Use(http::Gzip());
  server->Use(static_files::Static(console));
  server->NewGroup("/bench").Any("/tiny", http::Sync([](http::Context& ctx) {
                                   ctx.Send(200, "text/plain; charset=utf-8", "ok");
                                   return common::Error();
                                 }));

  std::thread watcher([&] {
    int signo = 0;
    sigwait(&signals, &signo);
    server->Close();
  });
  common::Error err = server->Serve(address);
  if (!err.Is(http::ErrServerClosed)) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    std::_Exit(1);
  }
  watcher.join();
  return 0;
}
