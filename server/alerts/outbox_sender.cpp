/*
 * Writes each alert notification to the log, then copies it field by field into the outbox's own
 * type; channel views and test sends go straight to the outbox.
 */
#include "alerts/outbox_sender.h"

namespace alerts {

void OutboxSender::Post(const Notification& n) {
  log_.Post(n);
  notify::Notification out;
  out.resolved = n.resolved;
  out.title = n.title;
  out.link = n.link;
  out.group = n.group;
  out.lines.reserve(n.lines.size());
  for (const Line& l : n.lines)
    out.lines.push_back({l.rule, l.store, l.cash, l.since, l.text, l.labels});
  outbox_.Post(std::move(out));
}

nlohmann::json OutboxSender::View() const { return outbox_.View(); }

void OutboxSender::Test(const std::string& channel, std::function<void(common::Error)> done) {
  // done is moved away only on a match, so it is still whole for the answer after the loop.
  for (notify::Channel c : notify::kChannels) {
    if (notify::ChannelName(c) == channel) return outbox_.Test(c, std::move(done));
  }
  done(notify::ErrNotConfigured);
}

}  // namespace alerts
