/*
 * Runs many simulated terminals from one polling loop. Each slot is waiting for its due time,
 * open, or off for good; the caller repeats Tick, which passes ended calls to NoteEnd and connects
 * the slots that are due. NoteEnd counts the result and either schedules the next attempt or turns
 * the slot off. Stop ends the calls still open, and Totals combines the fleet's counters with
 * figures read from the terminals.
 */
#include "fleet.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

const char* CodeName(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK:
      return "OK";
    case grpc::StatusCode::CANCELLED:
      return "CANCELLED";
    case grpc::StatusCode::UNKNOWN:
      return "UNKNOWN";
    case grpc::StatusCode::UNAVAILABLE:
      return "UNAVAILABLE";
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      return "DEADLINE_EXCEEDED";
    case grpc::StatusCode::INTERNAL:
      return "INTERNAL";
    default:
      return "OTHER";
  }
}

}  // namespace

common::Error FleetAddresses(const std::string& first, size_t count,
                             std::vector<std::string>* out) {
  in_addr addr{};
  if (::inet_pton(AF_INET, first.c_str(), &addr) != 1 || (ntohl(addr.s_addr) >> 24) != 127) {
    return common::Error::New("Первый адрес должен лежать в 127.0.0.0/8: " + first);
  }
  // Kept in host byte order so that ++next steps through the addresses and the top byte can be
  // compared with 127.
  uint32_t next = ntohl(addr.s_addr);
  out->clear();
  while (out->size() < count) {
    if ((next >> 24) != 127) {
      return common::Error::New("Адресов 127.0.0.0/8 начиная с " + first + " не хватает на " +
                                std::to_string(count) + " терминалов");
    }
    uint32_t last = next & 0xff;
    if (last != 0 && last != 255) {
      in_addr a{htonl(next)};
      char text[INET_ADDRSTRLEN];
      ::inet_ntop(AF_INET, &a, text, sizeof text);
      out->push_back(text);
    }
    ++next;
  }
  return {};
}

Fleet::Fleet(FleetOptions options, const std::vector<std::string>& addresses)
    : options_(std::move(options)) {
  slots_.resize(addresses.size());
  for (size_t i = 0; i < addresses.size(); ++i) {
    TerminalOptions t = options_.terminal;
    t.address = addresses[i];
    t.index = i;
    slots_[i].terminal = std::make_unique<Terminal>(std::move(t));
  }
}

Fleet::~Fleet() = default;

void Fleet::NoteEnd(Slot& slot) {
  slot.open = false;
  // A zero wait only collects the status of a call that is already over. If there is none, as may
  // happen after Stop's last wait times out, the end is counted as "OTHER".
  std::optional<grpc::Status> status = slot.terminal->WaitDone(std::chrono::milliseconds(0));
  const char* code = status ? CodeName(status->error_code()) : "OTHER";
  ++ends_[code];
  if (options_.verbose) {
    std::fprintf(stderr, "терминал %s: вызов завершён: %s %s\n",
                 slot.terminal->options().address.c_str(), code,
                 status ? status->error_message().c_str() : "");
  }
  if (options_.terminal.close_after_push || options_.reconnect_delay.count() == 0) {
    slot.off = true;
  } else {
    slot.due = Clock::now() + options_.reconnect_delay;
  }
}

void Fleet::Tick() {
  for (Slot& slot : slots_) {
    if (slot.open && !slot.terminal->Active()) NoteEnd(slot);
    // A new slot's due is the clock's epoch, so its first attempt comes on the first Tick.
    if (slot.open || slot.off || Clock::now() < slot.due) continue;
    if (common::Error err = slot.terminal->Connect()) {
      ++connect_failures_;
      if (options_.verbose) std::fprintf(stderr, "%s\n", err.Message().c_str());
      // Only the delay decides here: close_after_push doesn't stop retries of a connection that
      // was never made.
      if (options_.reconnect_delay.count() == 0) {
        slot.off = true;
      } else {
        slot.due = Clock::now() + options_.reconnect_delay;
      }
      continue;
    }
    ++connects_;
    slot.open = true;
  }
}

bool Fleet::Finished() const {
  for (const Slot& slot : slots_) {
    if (!slot.off) return false;
  }
  return true;
}

void Fleet::Stop(std::chrono::milliseconds grace) {
  // All sending sides are closed before the first wait, so the terminals wind down in parallel.
  // Setting off keeps a later Tick from reconnecting them.
  for (Slot& slot : slots_) {
    slot.off = true;
    if (slot.open) slot.terminal->CloseSend();
  }
  // The deadline is shared: with a grace of 5000 ms, if the first call takes 3000 ms, the others
  // have 2000 ms left together.
  const Clock::time_point deadline = Clock::now() + grace;
  for (Slot& slot : slots_) {
    if (!slot.open) continue;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (!slot.terminal->WaitDone(std::max(left, std::chrono::milliseconds(0)))) {
      slot.terminal->Cancel();
      slot.terminal->WaitDone(std::chrono::milliseconds(10000));
    }
    NoteEnd(slot);
  }
}

FleetTotals Fleet::Totals() const {
  FleetTotals totals;
  totals.terminals = slots_.size();
  totals.connects = connects_;
  totals.connect_failures = connect_failures_;
  totals.ends = ends_;
  for (const Slot& slot : slots_) {
    // Asked of the terminal itself, so it can differ from slot.open, which changes only in Tick
    // and Stop.
    if (slot.terminal->Active()) ++totals.active;
    totals.requests += slot.terminal->Requests().size();
    Counts sent = slot.terminal->Sent();
    for (int k = 0; k < kKinds; ++k) totals.sent[k] += sent[k];
  }
  return totals;
}

}  // namespace sim
