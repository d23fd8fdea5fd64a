// The gRPC server of the collection service, without the process wiring
// (settings from the environment, at-exit hook, serving thread) that New
// adds around it.
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>

#include "common/error.h"
#include "db/storage.h"
#include "stats/settings.h"

namespace stats {

class Service;

class Server {
 public:
  // Listens on address (host:port; an empty host is every IPv4 interface,
  // port 0 picks a free one) and starts
  // serving stats.Stats on gRPC's own threads. The error when the address
  // cannot be listened on. storage must outlive every task the streams
  // submit to the global scheduler.
  static common::Error Start(db::Storage* storage, const Settings& settings,
                             const std::string& address, std::unique_ptr<Server>* out);
  ~Server();

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The port listened on.
  int port() const { return port_; }
  // Stops at once: the listener closes and every open call is cut off.
  // Returns when every call has ended. Any thread; once.
  void Stop();
  // Blocks until Stop has finished.
  void Wait();

 private:
  Server() = default;

  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

}  // namespace stats
