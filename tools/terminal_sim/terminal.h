// One simulated self-checkout terminal: a gRPC client of stats.Stats/stats
// that reaches the server from its own loopback address, answers the
// server's requests from its History and can push records unasked.
//
// The terminal's connection is a TCP socket bound to its address and
// handed to gRPC as the channel's transport, so the server sees the
// terminal's address as the peer (gRPC's channel API cannot choose a
// client's source address).
//
// Thread safety: every method may be called from any thread. The reactor
// of a call runs on gRPC's threads.
#pragma once

#include <grpcpp/grpcpp.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "history.h"
#include "statsapi.grpc.pb.h"

namespace sim {

// One request as the terminal received it.
struct Request {
  Kind kind;
  common::Time after;
  uint32_t max_count;
};

using Counts = std::array<uint64_t, kKinds>;

struct TerminalOptions {
  // host:port of the collection service.
  std::string server;
  // The terminal's own address (127.0.0.0/8 on one machine).
  std::string address;
  // The history: the same seed, index and start give the same records.
  uint64_t seed = 1;
  uint64_t index = 0;
  common::Time start = common::Time::Epoch();
  // The history ends here: records dated after until are never sent, so
  // what the terminal holds is finite and known (History::Through). Unset:
  // the history runs on with the clock.
  std::optional<common::Time> until;
  // Answer each request with the records of its kind newer than its after
  // (and than what this call already sent), not newer than now or until: at most
  // max_count when that is not 0, and at most records_per_request when
  // that is not 0.
  bool answer = true;
  // The terminal's clock runs this far ahead of the machine's: the answers
  // take records up to that later "now".
  common::Duration clock_ahead = 0;
  uint32_t records_per_request = 0;
  // Records sent unasked, oldest first across all kinds, once connected.
  uint64_t push = 0;
  // End the sending side once the push and the answers due are written.
  bool close_after_push = false;
};

// A terminal at address that answers no request: it sends only what Send
// is given.
inline TerminalOptions Silent(std::string server, std::string address) {
  TerminalOptions options;
  options.server = std::move(server);
  options.address = std::move(address);
  options.answer = false;
  return options;
}

class Terminal {
 public:
  explicit Terminal(TerminalOptions options);
  // Cuts an open call off and waits for its end.
  ~Terminal();

  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  const TerminalOptions& options() const { return options_; }

  // Connects from the terminal's address and opens a call. An error when
  // the connection fails or a call is still open.
  common::Error Connect();
  // Queues a message, written before any record of the history.
  void Send(stats::Stat stat);
  // Ends the sending side once every queued message is written.
  void CloseSend();
  // Cuts the open call off.
  void Cancel();

  // Waits until n requests have arrived in all (counting every call).
  bool WaitRequests(size_t n, std::chrono::milliseconds timeout) const;
  std::vector<Request> Requests() const;
  // Waits for the end of the current call; its status, or nullopt when it
  // is still open after timeout (or no call was ever opened).
  std::optional<grpc::Status> WaitDone(std::chrono::milliseconds timeout) const;
  // True while a call is open.
  bool Active() const;
  // Records written, per kind, over all calls.
  Counts Sent() const;

 private:
  class Call;

  // Starts the next write (or the end of the sending side) if due.
  void Pump();
  // Picks the next message to write; mu_ held.
  bool NextLocked(stats::Stat* out);
  void OnRequest(const stats::StatsRequest& request);
  void OnWritten(bool ok);
  void OnStreamEnd();
  void OnCallDone(const grpc::Status& status);

  const TerminalOptions options_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  History history_;
  std::shared_ptr<Call> call_;
  bool open_ = false;
  std::optional<grpc::Status> status_;
  std::vector<Request> requests_;
  Counts sent_{};

  // Per call.
  struct Answer {
    Kind kind;
    uint64_t left;
  };
  std::deque<stats::Stat> queued_;
  std::deque<Answer> answers_;
  uint64_t push_left_ = 0;
  // Per kind, the newest record time sent (or asked past); and whether
  // this call has sent a record of the kind yet.
  std::array<common::Time, kKinds> watermark_{};
  std::array<bool, kKinds> sent_in_call_{};
  bool close_wanted_ = false;
  bool writing_ = false;
  bool writes_done_ = false;
  // No more writes: the call has ended or a write failed.
  bool ended_ = false;
  bool holding_ = false;
};

}  // namespace sim
