#include "terminal.h"

#include <grpcpp/create_channel_posix.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "dial.h"
#include "stats/wire.h"

namespace sim {

// The reactor of one call. It lives until the Terminal replaces or drops it
// after OnDone; a hold keeps OnDone back while the terminal may still start
// writes.
class Terminal::Call final : public grpc::ClientBidiReactor<stats::Stat, stats::StatsRequest> {
 public:
  Call(Terminal* terminal, const std::shared_ptr<grpc::Channel>& channel)
      : terminal_(terminal), stub_(stats::Stats::NewStub(channel)) {}

  // The hold and the first read are set up before StartCall, since callbacks may run as soon as
  // the call starts. This one hold pairs with holding_ and is removed once, by Pump.
  void Begin() {
    stub_->async()->stats(&context_, this);
    AddHold();
    StartRead(&incoming_);
    StartCall();
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      terminal_->OnStreamEnd();
      return;
    }
    // Handled before the next StartRead, which lets gRPC overwrite incoming_; OnRequest therefore
    // keeps no reference to it.
    terminal_->OnRequest(incoming_);
    StartRead(&incoming_);
  }
  void OnWriteDone(bool ok) override { terminal_->OnWritten(ok); }
  void OnDone(const grpc::Status& status) override { terminal_->OnCallDone(status); }

  // A ClientContext serves a single call, so each Connect creates a new Call.
  grpc::ClientContext context_;
  // The message being written; set by the terminal before StartWrite and
  // kept until OnWriteDone.
  stats::Stat outgoing_;

 private:
  Terminal* const terminal_;
  std::unique_ptr<stats::Stats::Stub> stub_;
  stats::StatsRequest incoming_;
};

Terminal::Terminal(TerminalOptions options)
    : options_(std::move(options)), history_(options_.seed, options_.index, options_.start) {
  // Zero means nothing sent yet. Connect does not reset the watermarks, so a push in a later call
  // goes on from where the earlier one stopped.
  watermark_.fill(common::Time::Zero());
}

// Callbacks use a raw pointer to this object, so destruction has to wait until OnCallDone has
// marked the call closed.
Terminal::~Terminal() {
  Cancel();
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return !open_; });
}

common::Error Terminal::Connect() {
  {
    std::lock_guard lock(mu_);
    if (open_) return common::Error::New("Вызов терминала " + options_.address + " уже открыт");
  }
  int fd = -1;
  if (common::Error err = DialFrom(options_.address, options_.server, &fd)) return err;
  // gRPC owns the socket from here on.
  std::shared_ptr<grpc::Channel> channel =
      grpc::CreateCustomInsecureChannelFromFd(options_.server, fd, grpc::ChannelArguments());
  auto call = std::make_shared<Call>(this, channel);
  {
    std::lock_guard lock(mu_);
    // All state is reset before Begin, because the first callback may already need it. Assigning
    // call_ also drops the reactor of the previous, finished call.
    call_ = call;
    open_ = true;
    status_.reset();
    queued_.clear();
    answers_.clear();
    push_left_ = options_.push;
    sent_in_call_.fill(false);
    close_wanted_ = false;
    writing_ = false;
    writes_done_ = false;
    ended_ = false;
    holding_ = true;
  }
  call->Begin();
  Pump();
  return {};
}

// Queued messages go out ahead of answers and pushes. Connect clears the queue, so a message has
// to be sent after it.
void Terminal::Send(stats::Stat stat) {
  {
    std::lock_guard lock(mu_);
    queued_.push_back(std::move(stat));
  }
  Pump();
}

// Takes effect only when NextLocked has nothing left, so queued messages, answers and pushes go
// out first.
void Terminal::CloseSend() {
  {
    std::lock_guard lock(mu_);
    close_wanted_ = true;
  }
  Pump();
}

void Terminal::Cancel() {
  std::shared_ptr<Call> call;
  {
    std::lock_guard lock(mu_);
    if (open_) call = call_;
  }
  // Called without mu_, which the callbacks take; the local shared_ptr keeps the call alive
  // meanwhile.
  if (call) call->context_.TryCancel();
}

// Requests add up over all calls, since Connect does not clear them; n counts from the terminal's
// creation.
bool Terminal::WaitRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

std::vector<Request> Terminal::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::optional<grpc::Status> Terminal::WaitDone(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  if (!changed_.wait_for(lock, timeout, [&] { return !open_ && status_.has_value(); })) {
    return std::nullopt;
  }
  return status_;
}

bool Terminal::Active() const {
  std::lock_guard lock(mu_);
  return open_;
}

Counts Terminal::Sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

void Terminal::Pump() {
  std::shared_ptr<Call> call;
  bool write = false;
  bool writes_done = false;
  bool release = false;
  {
    std::lock_guard lock(mu_);
    if (!open_) return;
    call = call_;
    // gRPC allows one outstanding write per stream, and outgoing_ must stay untouched until it
    // completes.
    if (!writing_ && !writes_done_ && !ended_) {
      if (NextLocked(&call->outgoing_)) {
        writing_ = true;
        write = true;
      } else if (close_wanted_ ||
                 (options_.close_after_push && push_left_ == 0 && answers_.empty())) {
        writes_done_ = writes_done = true;
      }
    }
    // While the hold remains OnDone cannot come, and the destructor would wait forever. With a
    // write still pending, the Pump call from OnWritten releases it instead.
    if (holding_ && !writing_ && (writes_done_ || ended_)) {
      holding_ = false;
      release = true;
    }
  }
  if (write) call->StartWrite(&call->outgoing_);
  if (writes_done) call->StartWritesDone();
  if (release) call->RemoveHold();
}

bool Terminal::NextLocked(stats::Stat* out) {
  if (!queued_.empty()) {
    *out = std::move(queued_.front());
    queued_.pop_front();
    return true;
  }
  common::Time now = common::Add(common::Time::Now(), options_.clock_ahead);
  if (options_.until && *options_.until < now) now = *options_.until;
  auto take = [&](Kind kind, Record record) {
    int k = static_cast<int>(kind);
    watermark_[k] = record.time;
    sent_in_call_[k] = true;
    *out = std::move(record.stat);
  };
  while (!answers_.empty()) {
    Answer& answer = answers_.front();
    if (answer.left > 0) {
      std::optional<Record> record =
          history_.After(answer.kind, watermark_[static_cast<int>(answer.kind)], now);
      if (record) {
        --answer.left;
        take(answer.kind, std::move(*record));
        return true;
      }
    }
    answers_.pop_front();
  }
  if (push_left_ > 0) {
    std::optional<Record> oldest;
    Kind oldest_kind = Kind::kAd;
    for (int k = 0; k < kKinds; ++k) {
      std::optional<Record> record = history_.After(static_cast<Kind>(k), watermark_[k], now);
      if (record && (!oldest || record->time < oldest->time)) {
        oldest = std::move(record);
        oldest_kind = static_cast<Kind>(k);
      }
    }
    if (oldest) {
      --push_left_;
      take(oldest_kind, std::move(*oldest));
      return true;
    }
    // The history holds nothing newer yet.
    push_left_ = 0;
  }
  return false;
}

void Terminal::OnRequest(const stats::StatsRequest& request) {
  std::optional<Kind> kind = KindOf(request);
  if (!kind) return;
  const stats::Limits* limits = nullptr;
  switch (*kind) {
    case Kind::kAd:
      limits = &request.ads().limits();
      break;
    case Kind::kDocument:
      limits = &request.documents().limits();
      break;
    case Kind::kIntervention:
      limits = &request.interventions().limits();
      break;
    case Kind::kPosition:
      limits = &request.positions().limits();
      break;
    case Kind::kSession:
      limits = &request.sessions().limits();
      break;
  }
  common::Time after = stats::TimeFromProto(limits->after());
  {
    std::lock_guard lock(mu_);
    requests_.push_back(Request{*kind, after, limits->max_count()});
    if (options_.answer) {
      // What this call already sent is on its way: never send it twice.
      // Before that, the server's after is the truth, also when it lies
      // behind what an earlier call sent.
      int k = static_cast<int>(*kind);
      // If this call has sent up to 10:30, an after of 10:20 changes nothing, while 10:40 moves
      // the watermark forward.
      if (!sent_in_call_[k] || watermark_[k] < after) watermark_[k] = after;
      // Zero means no limit on either side, otherwise the smaller one holds: 500 from the server
      // and 100 from the options give 100.
      uint64_t left = std::numeric_limits<uint64_t>::max();
      if (limits->max_count() != 0) left = limits->max_count();
      if (options_.records_per_request != 0) {
        left = std::min<uint64_t>(left, options_.records_per_request);
      }
      answers_.push_back(Answer{*kind, left});
    }
  }
  changed_.notify_all();
  Pump();
}

void Terminal::OnWritten(bool ok) {
  {
    std::lock_guard lock(mu_);
    writing_ = false;
    if (ok) {
      // Counted only once written, and under the lock, before Pump can refill outgoing_.
      if (std::optional<Kind> kind = KindOf(call_->outgoing_)) ++sent_[static_cast<int>(*kind)];
    } else {
      ended_ = true;
    }
  }
  changed_.notify_all();
  Pump();
}

void Terminal::OnStreamEnd() {
  {
    std::lock_guard lock(mu_);
    // No notification here: the waiting methods do not test ended_.
    ended_ = true;
  }
  Pump();
}

void Terminal::OnCallDone(const grpc::Status& status) {
  // Notified under the lock: the destructor may run as soon as it is free.
  std::lock_guard lock(mu_);
  // call_ is kept, since its reactor is still running OnDone; the next Connect replaces it.
  open_ = false;
  status_ = status;
  queued_.clear();
  answers_.clear();
  changed_.notify_all();
}

}  // namespace sim
