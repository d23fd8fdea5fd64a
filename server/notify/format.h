// The texts and payloads of a notification on each channel: the e-mail
// message (headers and a base64 UTF-8 body), the Telegram text, and the
// webhook's JSON in either format. Pure functions of the notification, the
// settings and the time of sending.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/time.h"
#include "notify/notify.h"

namespace notify::format {

// Standard base64 (RFC 4648 alphabet, '=' padding).
std::string Base64(std::string_view data);

// The subject as RFC 2047 encoded words ("=?UTF-8?B?...?="), each at most
// 75 characters and cut between UTF-8 sequences, folded onto continuation
// lines. Control characters are dropped first.
std::string EncodeSubject(std::string_view subject);

// "02.01.2027 10:15" in the time's own offset: how a moment reads in texts
// for people.
std::string ReadableTime(const common::Time& t);

// The link made absolute against the console's address when it is a path
// ("/cash/3"); as given otherwise.
std::string AbsoluteLink(const Settings& settings, const std::string& link);

// The subject: the title, after "Решено: " for a resolved notification.
std::string Subject(const Notification& n);

// The plain Russian text shared by the e-mail body and Telegram: the
// subject, one paragraph per alert (its text, the store, the terminal and
// since when) and the link.
std::string Body(const Settings& settings, const Notification& n);

// The whole e-mail message, lines ending in CRLF.
std::string EmailMessage(const EmailSettings& email, const std::string& subject,
                         const std::string& body, const common::Time& now);

// The webhook's body in the configured format.
nlohmann::json WebhookPayload(const Settings& settings, WebhookFormat format,
                              const Notification& n, const common::Time& now);

// The Telegram message text: Body cut to the Bot API's 4096 characters.
std::string TelegramText(const Settings& settings, const Notification& n);

}  // namespace notify::format
