// What the alerts send: a notification of one group (a store's terminals,
// the unknown addresses, the server) with one line per alert, and the
// interface it is handed to. The shape follows the notification channels'
// own (server/notify), so that wiring them is a plain copy.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/time.h"

namespace alerts {

// One alert of a notification.
struct Line {
  std::string rule;    // "cash_silent", ...
  std::string store;   // store name, "" for none
  std::string cash;    // terminal name, "" for none
  common::Time since;  // when the alert's condition was first seen
  std::string text;  // Russian, e.g. "Касса «К-3» молчит 42 мин в часы работы"
  std::map<std::string, std::string> labels;  // rule, store, cash, address, id
};

struct Notification {
  bool resolved = false;
  std::string title;  // Russian, e.g. "Магазин «Тверская»: 3 кассы молчат"
  std::vector<Line> lines;
  std::string link;   // the console's alerts page
  std::string group;  // "store:12", "unknown", "server"
};

// Takes the notifications of an evaluation. Post must return at once (it
// is called inside a storage task); delivery and its retries are the
// sender's.
class Sender {
 public:
  virtual ~Sender() = default;
  virtual void Post(const Notification& n) = 0;
};

// Writes each notification to the log (logger "Alerts", info): one line
// "Оповещение [group] title", then one per alert. What the server sends
// while no channel is configured.
class LogSender : public Sender {
 public:
  void Post(const Notification& n) override;
};

}  // namespace alerts
