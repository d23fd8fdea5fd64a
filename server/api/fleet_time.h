// How the fleet status counts a terminal's silence in its store's opening
// time: the window the time is counted over, and the state's store time,
// delivery and problem filled in from the terminal's store and call. The
// alerts count silence the same way.
#pragma once

#include "api/cash_state.h"
#include "api/store_time.h"

namespace api {

// The window the stores' opening time is counted over, at now.
struct SilenceWindow {
  int64_t from, to;
  explicit SilenceWindow(const common::Time& now)
      : from(now.seconds - kSilenceDays * 86400), to(now.seconds + 1) {}
};

// Fills s's StoreOpen, OpenSilence, Delivering and Problem (silent: the
// silence that makes a problem) from its store's times over a
// SilenceWindow at now.
void FillTime(cashStateResponse* s, StoreTimes& times, const common::Time& now,
              common::Duration silent);

}  // namespace api
