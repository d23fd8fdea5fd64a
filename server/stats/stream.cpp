#include "stats/stream.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "scheduler/typed.h"
#include "stats/collect.h"
#include "stats/log.h"
#include "stats/peer.h"
#include "stats/stats.h"
#include "timer/timer.h"

namespace stats {

uint64_t Collector::StoreFailed() {
  std::lock_guard lock(store_failures_mu_);
  return store_failures_.Occurred(LogThrottle::Clock::now(), kStoreFailureLogEvery);
}

namespace {

// Why a stream ended, besides the errors of the service and the storage.
const common::Error ErrStreamEnded = common::Error::New("Касса завершила передачу данных");
const common::Error ErrCallCanceled = common::Error::New("Соединение с кассой прервано");
const common::Error ErrSendFailed = common::Error::New("Не удалось отправить запрос кассе");

struct Identified {
  db::CashWithStore cash;
  common::Error err;
};

struct Update {
  std::vector<StatsRequest> requests;
  common::Error err;
};

// A task that never ran to its end counts as a cut-off call.
template <class T>
T ResultOf(std::optional<T> result) {
  if (result) return std::move(*result);
  T failed;
  failed.err = ErrCallCanceled;
  return failed;
}

// A call's life: identifying, then active (timer and receive loop running),
// then closing once the first error has been handed to Close. Close decides
// the status; Finish is called exactly once, and only when no Start* call is
// being made, so nothing starts after it. The mutex is never held across a
// Start* or Finish call.
class Call final : public grpc::ServerBidiReactor<Stat, StatsRequest>,
                   public std::enable_shared_from_this<Call> {
 public:
  Call(std::shared_ptr<Collector> collector, grpc::CallbackServerContext* context)
      : collector_(std::move(collector)), context_(context), peer_(context->peer()) {}

  void Begin(std::shared_ptr<Call> self) {
    self_ = std::move(self);
    Identify();
  }

  void OnReadDone(bool ok) override;
  void OnWriteDone(bool ok) override;
  void OnCancel() override { Close(ErrCallCanceled); }
  void OnDone() override;

 private:
  void Identify();
  void OnIdentified(Identified result);
  // Starts the timer and the receive loop once the calls this one replaces
  // have nothing left to store.
  void Activate();
  // Connections' Ender: ends the call from outside.
  void EndFromOutside(const common::Error& err, std::function<void()> released);
  void Receive();
  void OnStored(common::Error err);
  void Cycle();
  // Submits the cycle's storage work; false when the call has ended.
  bool StartCycle();
  void OnUpdated(Update update);
  void Enqueue(std::vector<StatsRequest> requests);

  // Hands over an error; the first one ends the call with its status.
  void Close(const common::Error& err);
  void CloseWith(grpc::Status status);
  // Brackets a Start* call; BeginOp is false once the call is closing.
  bool BeginOp();
  void EndOp();
  // Takes the next waiting request for writing; mu_ held.
  bool TakeNextWriteLocked();

  const std::shared_ptr<Collector> collector_;
  grpc::CallbackServerContext* const context_;
  const std::string peer_;
  // Keeps the call alive until OnDone; tasks and timer runs hold their own
  // references.
  std::shared_ptr<Call> self_;
  // Written once by the identification, before the timer and the receive
  // loop start; read-only afterwards.
  db::CashWithStore cash_;
  // The call in the collector's Connections; 0 until identified. Written
  // once, under mu_, before the timer and the receive loop start.
  Connections::CallId call_id_ = 0;
  // The message being read; touched only by the receive loop.
  Stat incoming_;

  std::mutex mu_;
  bool closing_ = false;
  bool finish_called_ = false;
  // A received record is with the writer and its outcome not known yet.
  bool storing_ = false;
  // Run once storing_ is false and the call is closing.
  std::vector<std::function<void()>> on_released_;
  // A cycle is waiting at the gate or its storage work has not finished:
  // a timer run meanwhile adds nothing, the pending cycle asks for all.
  bool cycle_pending_ = false;
  int starting_ops_ = 0;
  grpc::Status final_status_;
  timer::StopFunc stop_timer_;
  // Requests not yet written: at most one per record kind, a newer request
  // replacing the waiting one of its kind, so the queue stays small even if
  // the terminal stops reading.
  std::deque<StatsRequest> waiting_;
  bool writing_ = false;
  // The request being written; lives until OnWriteDone.
  StatsRequest outgoing_;
};

void Call::Identify() {
  std::shared_ptr<Call> self = shared_from_this();
  std::shared_ptr<Collector> collector = collector_;
  scheduler::Submit(collector->scheduler(), scheduler::kPriorityLow, [collector, peer = peer_] {
    Identified result;
    result.err = RequestCash(collector->storage(), peer, &result.cash);
    return result;
  }).Then([self](std::optional<Identified> result) {
    self->OnIdentified(ResultOf(std::move(result)));
  });
}

void Call::OnIdentified(Identified result) {
  if (result.err) {
    // An unknown terminal is not the caller's fault on the wire: the call
    // ends quietly, the log tells why.
    if (result.err.Is(db::ErrCashNotFound)) {
      // Anyone can connect again and again: a line per address at most now
      // and then, with the attempts since the last one.
      const std::string host = PeerHost(peer_);
      if (uint64_t attempts = collector_->connections().Unmatched(host)) {
        Log().Errorf("Соединение с адреса %s отклонено: %s (попыток с прошлой записи: %d)", host,
                     result.err, attempts);
      }
    } else {
      Log().Error(result.err);
    }
    CloseWith(grpc::Status::OK);
    return;
  }
  cash_ = std::move(result.cash);
  std::weak_ptr<Call> weak = weak_from_this();
  std::vector<Connections::Ender> older;
  {
    std::lock_guard lock(mu_);
    // A call cut off meanwhile is not reported; from here on CloseWith
    // reports the end.
    if (!closing_) {
      call_id_ = collector_->connections().Opened(
          cash_.Id, cash_.Address, PeerWithoutScheme(peer_),
          [weak](const common::Error& err, std::function<void()> released) {
            if (std::shared_ptr<Call> call = weak.lock()) {
              call->EndFromOutside(err, std::move(released));
            } else {
              released();
            }
          },
          &older);
    }
  }
  // Two calls of one terminal would each run request cycles and store the
  // same records twice: the older ones end. This one asks for the newest
  // stored records only once theirs are committed or dropped.
  auto waiting = std::make_shared<std::atomic<size_t>>(older.size() + 1);
  auto released = [weak, waiting] {
    if (waiting->fetch_sub(1) != 1) return;
    if (std::shared_ptr<Call> call = weak.lock()) call->Activate();
  };
  for (const Connections::Ender& end : older) end(ErrCallReplaced, released);
  released();
}

void Call::Activate() {
  std::weak_ptr<Call> weak = weak_from_this();
  timer::StopFunc stop = timer::RunAndRepeat(collector_->settings().request_interval, [weak] {
    if (std::shared_ptr<Call> call = weak.lock()) call->Cycle();
  });
  {
    std::lock_guard lock(mu_);
    if (!closing_) {
      stop_timer_ = std::move(stop);
      stop = nullptr;
    }
  }
  if (stop) stop();
  Receive();
}

void Call::EndFromOutside(const common::Error& err, std::function<void()> released) {
  Log().Infof("Соединение с кассой закрыто (cashid=%d): %s", cash_.Id, err);
  Close(err);
  {
    std::lock_guard lock(mu_);
    if (storing_) {
      on_released_.push_back(std::move(released));
      return;
    }
  }
  released();
}

void Call::Receive() {
  if (BeginOp()) {
    StartRead(&incoming_);
    EndOp();
    return;
  }
  // The call ended while the last message was being stored.
  Log().Errorf("Ошибка ожидания данных с кассы (cashid=%d): %s", cash_.Id, ErrCallCanceled);
}

void Call::OnReadDone(bool ok) {
  if (!ok) {
    bool cut_off = context_->IsCancelled();
    {
      std::lock_guard lock(mu_);
      cut_off = cut_off || closing_;
    }
    const common::Error& err = cut_off ? ErrCallCanceled : ErrStreamEnded;
    Log().Errorf("Ошибка ожидания данных с кассы (cashid=%d): %s", cash_.Id, err);
    Close(err);
    return;
  }
  std::optional<db::Record> record = RecordFromMsg(cash_.Id, incoming_, collector_->connections());
  incoming_.Clear();
  if (!record) {
    Receive();
    return;
  }
  {
    std::lock_guard lock(mu_);
    // An ended call stores nothing more; its next call asks for the record
    // again.
    if (closing_) return;
    storing_ = true;
  }
  collector_->connections().Received(call_id_, record->index());
  std::shared_ptr<Call> self = shared_from_this();
  collector_->writer().Add(std::move(*record),
                           [self](common::Error err) { self->OnStored(std::move(err)); });
}

void Call::OnStored(common::Error err) {
  std::vector<std::function<void()>> released;
  {
    std::lock_guard lock(mu_);
    storing_ = false;
    if (closing_) released.swap(on_released_);
  }
  for (const std::function<void()>& r : released) r();
  if (err && !db::IsRepeatedRecord(err)) {
    // Reading on would let a later record of the kind be stored, and the
    // next request cycle would ask only for what follows that one: the
    // call ends, and the terminal, reconnecting, is asked for everything
    // after its newest stored record. The storage has logged the failure;
    // a fleet that reconnects into a failing storage gets a line now and
    // then, with a count.
    if (uint64_t ended = collector_->StoreFailed()) {
      Log().Errorf(
          "Данные кассы не сохранены (cashid=%d): %s; соединение закрыто, данные будут "
          "запрошены заново (таких закрытых соединений: %d)",
          cash_.Id, err, ended);
    }
    Close(err);
    return;
  }
  // A repeat is stored already: the storage has logged it, the stream goes
  // on.
  if (err) Log().Error(err);
  Receive();
}

void Call::Cycle() {
  {
    std::lock_guard lock(mu_);
    if (closing_ || cycle_pending_) return;
    cycle_pending_ = true;
  }
  std::weak_ptr<Call> weak = weak_from_this();
  collector_->gate().Admit([weak] {
    std::shared_ptr<Call> call = weak.lock();
    return call && call->StartCycle();
  });
}

bool Call::StartCycle() {
  {
    std::lock_guard lock(mu_);
    if (closing_) return false;
  }
  std::shared_ptr<Call> self = shared_from_this();
  std::shared_ptr<Collector> collector = collector_;
  db::CashWithStore cash = cash_;
  scheduler::Submit(collector->scheduler(), scheduler::kPriorityLow, [collector, cash] {
    Update update;
    update.err = RequestUpdate(collector->storage(), cash, collector->settings().request_limit,
                               &update.requests);
    return update;
  }).Then([self](std::optional<Update> update) {
    self->collector_->gate().Finished();
    self->OnUpdated(ResultOf(std::move(update)));
  });
  return true;
}

void Call::OnUpdated(Update update) {
  {
    std::lock_guard lock(mu_);
    cycle_pending_ = false;
  }
  Enqueue(std::move(update.requests));
  if (update.err) {
    Log().Errorf("Ошибка запроса данных с кассы (cashid=%d): %s", cash_.Id, update.err);
    Close(update.err);
    return;
  }
  collector_->connections().Cycled(call_id_);
}

bool Call::TakeNextWriteLocked() {
  if (closing_ || writing_ || waiting_.empty()) return false;
  outgoing_ = std::move(waiting_.front());
  waiting_.pop_front();
  writing_ = true;
  ++starting_ops_;
  return true;
}

void Call::Enqueue(std::vector<StatsRequest> requests) {
  bool start = false;
  {
    std::lock_guard lock(mu_);
    if (closing_) return;
    for (StatsRequest& request : requests) {
      bool replaced = false;
      for (StatsRequest& queued : waiting_) {
        if (queued.request_case() == request.request_case()) {
          queued = std::move(request);
          replaced = true;
          break;
        }
      }
      if (!replaced) waiting_.push_back(std::move(request));
    }
    start = TakeNextWriteLocked();
  }
  if (start) {
    StartWrite(&outgoing_);
    EndOp();
  }
}

void Call::OnWriteDone(bool ok) {
  bool start = false;
  bool failed = false;
  {
    std::lock_guard lock(mu_);
    writing_ = false;
    if (ok) {
      start = TakeNextWriteLocked();
    } else {
      failed = !closing_;
    }
  }
  if (start) {
    StartWrite(&outgoing_);
    EndOp();
  }
  if (failed) {
    Log().Errorf("Ошибка запроса данных с кассы (cashid=%d): %s", cash_.Id, ErrSendFailed);
    Close(ErrSendFailed);
  }
}

void Call::Close(const common::Error& err) {
  // Errors of the service, of the storage and the end of the terminal's
  // sending side are UNKNOWN with the error's text; a cut-off call stays
  // CANCELLED.
  grpc::StatusCode code =
      err.Is(ErrCallCanceled) ? grpc::StatusCode::CANCELLED : grpc::StatusCode::UNKNOWN;
  CloseWith(grpc::Status(code, err.Message()));
}

void Call::CloseWith(grpc::Status status) {
  timer::StopFunc stop;
  bool finish = false;
  Connections::CallId ended = 0;
  {
    std::lock_guard lock(mu_);
    if (closing_) return;
    closing_ = true;
    ended = call_id_;
    final_status_ = std::move(status);
    stop = std::move(stop_timer_);
    stop_timer_ = nullptr;
    waiting_.clear();
    if (starting_ops_ == 0) finish = finish_called_ = true;
  }
  if (stop) stop();
  if (ended != 0) collector_->connections().Closed(ended);
  if (finish) Finish(final_status_);
}

bool Call::BeginOp() {
  std::lock_guard lock(mu_);
  if (closing_) return false;
  ++starting_ops_;
  return true;
}

void Call::EndOp() {
  bool finish = false;
  {
    std::lock_guard lock(mu_);
    --starting_ops_;
    if (closing_ && starting_ops_ == 0 && !finish_called_) finish = finish_called_ = true;
  }
  if (finish) Finish(final_status_);
}

void Call::OnDone() {
  // Every way to OnDone passes Close, which stopped the timer. Tasks still
  // queued keep the call alive through their references and find it closed.
  std::shared_ptr<Call> last = std::move(self_);
}

}  // namespace

grpc::ServerBidiReactor<Stat, StatsRequest>* NewStream(std::shared_ptr<Collector> collector,
                                                       grpc::CallbackServerContext* context) {
  auto call = std::make_shared<Call>(std::move(collector), context);
  Call* reactor = call.get();
  reactor->Begin(std::move(call));
  return reactor;
}

}  // namespace stats
