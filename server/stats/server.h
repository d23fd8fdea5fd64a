// The gRPC server of the collection service.
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>

#include "common/error.h"
#include "db/storage.h"
#include "scheduler/scheduler.h"
#include "stats/connections.h"
#include "stats/cycle_gate.h"
#include "stats/group_writer.h"
#include "stats/settings.h"

namespace stats {

class Service;

class Server {
 public:
  // Listens on address (host:port; an empty host is every IPv4 interface,
  // port 0 picks a free one) and starts serving stats.Stats on gRPC's own
  // threads, submitting every storage operation to scheduler, and logs the
  // start of serving. The error when the address cannot be listened on. storage and scheduler must
  // outlive every task the streams submit.
  static common::Error Start(db::Storage* storage, scheduler::Scheduler& scheduler,
                             const Settings& settings, const std::string& address,
                             std::unique_ptr<Server>* out);
  ~Server();

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The port listened on.
  int port() const { return port_; }
  // The request cycles of all streams so far.
  CycleGate::Counts Cycles() const;
  // The calls of the terminals and the unknown addresses.
  const Connections& connections() const;
  Connections& connections();
  // Received records waiting to be taken into a group.
  size_t QueuedRecords() const;
  // Records committed so far, by kind (see GroupWriter::Stored).
  GroupWriter::StoredCounts StoredRecords() const;
  // Observes the commits of the collected records (GroupWriter::SetOnStored);
  // before the scheduler runs any task.
  void OnStored(GroupWriter::OnStored f);
  // Terminals with a call open now.
  int64_t Connected() const;
  // Stops at once: the listener closes and every open call is cut off.
  // Returns when every call has ended. Any thread; once.
  void Stop();
  // Blocks until Stop has ended serving and logs its end (gRPC serving has
  // no error result of its own).
  void Serve();

 private:
  Server() = default;

  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

}  // namespace stats
