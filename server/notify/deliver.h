// One delivery attempt of a notification on one channel, over libcurl:
// SMTP with STARTTLS required, the Telegram Bot API's sendMessage, or a
// JSON POST to the webhook. Blocks the calling thread for the attempt,
// within the settings' connect and total time limits.
//
// Error texts name the channel, the HTTP status or curl's description of
// the failure, never a URL (the Telegram token is in its path) or a secret.
#pragma once

#include <atomic>

#include "common/error.h"
#include "common/time.h"
#include "notify/notify.h"

namespace notify {

struct Attempt {
  common::Error err;                 // success when empty
  common::Duration retry_after = 0;  // a 429 answer's asked delay; 0 when none
};

// Delivers n on channel c (which settings configure). A stop that becomes
// true cuts a transfer in flight short.
Attempt Deliver(Channel c, const Settings& settings, const Notification& n,
                const std::atomic<bool>& stop);

// Prepares libcurl for use from any thread; call before the first Deliver.
void InitCurl();

}  // namespace notify
