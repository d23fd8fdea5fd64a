// The alerts over the notification channels (notify/notify.h): the
// notifications go to the outbox, and to the log as LogSender writes them;
// the routes' channels are the outbox's.
//
// Thread safety: as the outbox's; every member may be called from any
// thread.
#pragma once

#include "alerts/alerts.h"
#include "alerts/notification.h"
#include "notify/notify.h"

namespace alerts {

class OutboxSender : public Sender, public Channels {
 public:
  // outbox must outlive the sender.
  explicit OutboxSender(notify::Outbox& outbox) : outbox_(outbox) {}

  void Post(const Notification& n) override;
  nlohmann::json View() const override;
  // An unknown channel name is answered notify::ErrNotConfigured.
  void Test(const std::string& channel, std::function<void(common::Error)> done) override;

 private:
  notify::Outbox& outbox_;
  LogSender log_;
};

}  // namespace alerts
