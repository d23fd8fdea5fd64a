#include "stats/server.h"

#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "stats/log.h"
#include "stats/stream.h"

namespace stats {

// The service stats.Stats: each call gets its own stream reactor.
class Service final : public Stats::CallbackService {
 public:
  explicit Service(std::shared_ptr<Collector> collector) : collector_(std::move(collector)) {}

  grpc::ServerBidiReactor<Stat, StatsRequest>* stats(
      grpc::CallbackServerContext* context) override {
    return NewStream(collector_, context);
  }

  Collector& collector() const { return *collector_; }

 private:
  std::shared_ptr<Collector> collector_;
};

namespace {

common::Error ListenError(const std::string& address, const std::string& reason) {
  return common::Error::New(
      fmt::format("Невозможно открыть адрес gRPC сервера {}: {}", address, reason));
}

// gRPC reports a failed bind only on its own log, so the address is tried
// first with a listening socket of our own, which gives the reason. The
// socket is closed again at once; gRPC then binds the same address.
common::Error CheckListen(const std::string& address) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return ListenError(address, "нет порта");
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) return ListenError(address, ::gai_strerror(rc));
  common::Error err;
  for (addrinfo* ai = found; ai != nullptr && !err; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      err = ListenError(address, std::strerror(errno));
      break;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 1) != 0) {
      err = ListenError(address, std::strerror(errno));
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return err;
}

}  // namespace

common::Error Server::Start(db::Storage* storage, scheduler::Scheduler& scheduler,
                            const Settings& settings, const std::string& given,
                            std::unique_ptr<Server>* out) {
  // ":4444" means every IPv4 interface; gRPC itself would not parse it.
  const std::string address = given.starts_with(':') ? "0.0.0.0" + given : given;
  if (common::Error err = CheckListen(address)) return err;
  std::unique_ptr<Server> server(new Server());
  server->service_ =
      std::make_unique<Service>(std::make_shared<Collector>(scheduler, storage, settings));
  grpc::ServerBuilder builder;
  // Without this gRPC sets SO_REUSEPORT, and a second server on a taken
  // port would share it instead of failing.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // The bandwidth-delay probe widens each stream's receive window while a
  // terminal pushes its backlog faster than its records are committed, and
  // gRPC holds that much unread data per stream: with thousands of streams
  // memory grew without a plateau. The fixed window of 64 KiB bounds it and
  // still carries far more than a terminal records.
  builder.AddChannelArgument(GRPC_ARG_HTTP2_BDP_PROBE, 0);
  builder.AddListeningPort(address, grpc::InsecureServerCredentials(), &server->port_);
  builder.RegisterService(server->service_.get());
  server->server_ = builder.BuildAndStart();
  if (server->server_ == nullptr) {
    return ListenError(address, "gRPC не смог открыть порт");
  }
  Log().Infof("Запуск gRPC сервера %s", given);
  *out = std::move(server);
  return {};
}

Server::~Server() = default;

CycleGate::Counts Server::Cycles() const { return service_->collector().gate().counts(); }

const Connections& Server::connections() const { return service_->collector().connections(); }

Connections& Server::connections() { return service_->collector().connections(); }

void Server::OnStored(GroupWriter::OnStored f) {
  service_->collector().writer().SetOnStored(std::move(f));
}

size_t Server::QueuedRecords() const { return service_->collector().writer().Queued(); }

GroupWriter::StoredCounts Server::StoredRecords() const {
  return service_->collector().writer().Stored();
}

int64_t Server::Connected() const {
  return static_cast<int64_t>(service_->collector().connections().Online());
}

void Server::Stop() {
  Log().Debug("Остановка gRPC сервера");
  server_->Shutdown(std::chrono::system_clock::now());
}

void Server::Serve() {
  server_->Wait();
  Log().Info("Сервер gRPC остановлен");
}

}  // namespace stats
