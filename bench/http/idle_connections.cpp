// Holds many idle keep-alive connections to an HTTP server and prints the
// server's thread count and resident memory before and while it holds them.
//
//   http_idle_connections <port> <server pid> [count] [path]
//
// Each connection sends one GET of path (default "/bench/tiny") and reads
// the answer, so the server sees it as a live keep-alive connection, and
// then stays silent. Prints figures only; nothing is asserted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Figures {
  long threads = -1;
  long rss_kib = -1;
};

Figures ReadFigures(int pid) {
  Figures figures;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) figures.threads = std::atol(line.c_str() + 8);
    if (line.rfind("VmRSS:", 0) == 0) figures.rss_kib = std::atol(line.c_str() + 6);
  }
  return figures;
}

// Connects, sends one request and reads its whole answer (the head and
// Content-Length bytes); the socket, or -1.
int OpenKeptConnection(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return -1;
  }
  std::string answer;
  char buffer[4096];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0) {
      close(fd);
      return -1;
    }
    answer.append(buffer, static_cast<size_t>(n));
    size_t head_end = answer.find("\r\n\r\n");
    if (head_end == std::string::npos) continue;
    size_t length_at = answer.find("Content-Length: ");
    size_t length =
        length_at < head_end ? std::strtoul(answer.c_str() + length_at + 16, nullptr, 10) : 0;
    if (answer.size() >= head_end + 4 + length) return fd;
  }
}

void Print(const char* when, const Figures& figures, size_t connections) {
  std::printf("%-28s connections=%-6zu threads=%-3ld rss=%.1f MiB\n", when, connections,
              figures.threads, static_cast<double>(figures.rss_kib) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: http_idle_connections <port> <server pid> [count] [path]\n");
    return 2;
  }
  int port = std::atoi(argv[1]);
  int pid = std::atoi(argv[2]);
  size_t count = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 10000;
  std::string path = argc > 4 ? argv[4] : "/bench/tiny";
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: bench\r\n\r\n";

  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  Figures before = ReadFigures(pid);
  Print("before", before, 0);
  std::vector<int> sockets;
  sockets.reserve(count);
  auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < count; ++i) {
    int fd = OpenKeptConnection(port, request);
    if (fd < 0) {
      std::fprintf(stderr, "connection %zu failed; stopping there\n", i);
      break;
    }
    sockets.push_back(fd);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Figures holding = ReadFigures(pid);
  Print("holding idle keep-alive", holding, sockets.size());
  if (!sockets.empty()) {
    std::printf("opened in %.2f s; per connection: %.1f KiB of server memory\n", seconds,
                static_cast<double>(holding.rss_kib - before.rss_kib) /
                    static_cast<double>(sockets.size()));
  }
  for (int fd : sockets) close(fd);
  return sockets.size() == count ? 0 : 1;
}
