/*
 * Makes one blocking attempt to send a notification by SMTP or by an HTTP POST of JSON, and
 * reports the error and, for HTTP 429, how long to wait. Deliver picks the channel's sender, which
 * builds its message and runs it on a fresh curl handle from NewHandle; the two HTTP senders share
 * PostJson. Curl calls back into the small functions at the top for the upload, the answer, the
 * headers and the stop check. Repeating a failed attempt is left to the caller.
 */
#include "notify/deliver.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "common/parse.h"
#include "notify/format.h"

namespace notify {
namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// The e-mail message handed to curl piece by piece.
struct Upload {
  // Borrowed: the string must outlive the transfer.
  const std::string* data;
  size_t offset = 0;
};

// Returning 0 tells curl the message is complete. With a 16384-byte buffer a message of 20000
// bytes goes out as 16384, then 3616, then 0.
size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  const size_t n = std::min(size * count, upload->data->size() - upload->offset);
  std::memcpy(buffer, upload->data->data() + upload->offset, n);
  upload->offset += n;
  return n;
}

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  // Answers are small JSON objects; a huge one is cut, not kept.
  if (body->size() < 64 * 1024) body->append(data, size * count);
  // The full size is returned even when the piece was dropped, because curl fails the transfer on
  // a smaller number. The limit is checked before appending, so the body can pass 64 KiB by part
  // of one piece.
  return size * count;
}

// Retry-After of a 429 answer (seconds form only).
size_t ReadHeader(char* data, size_t size, size_t count, void* user) {
  // Curl passes one header line per call, without a terminating zero, so the length has to come
  // from size * count.
  const std::string_view line(data, size * count);
  constexpr std::string_view kName = "retry-after:";
  if (line.size() > kName.size()) {
    std::string name(line.substr(0, kName.size()));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == kName) {
      std::string value;
      for (const char c : line.substr(kName.size())) {
        // Drops the line's CRLF along with the blanks: "Retry-After: 30\r\n" leaves "30", which
        // becomes 30 seconds.
        if (!std::isspace(static_cast<unsigned char>(c))) value.push_back(c);
      }
      if (const std::optional<int64_t> s = common::ParseInt64(value); s && *s > 0) {
        *static_cast<common::Duration*>(user) = *s * common::kSecond;
      }
    }
  }
  return size * count;
}

// Compact JSON; a text that is not valid UTF-8 (a name stored so) has
// its bad bytes replaced rather than failing the delivery.
std::string JsonText(const nlohmann::json& body) {
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A nonzero result makes curl abort with CURLE_ABORTED_BY_CALLBACK, which CurlFailure turns into
// ErrStopped.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// A handle with the limits, the stop check and no signals (the process
// has many threads).
CurlPtr NewHandle(const Settings& settings, const std::atomic<bool>& stop) {
  CurlPtr curl(curl_easy_init());
  if (!curl) return curl;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Curl counts in whole milliseconds and reads 0 as its own default here, and as no limit at all
  // for the total timeout below.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(settings.connect_timeout / common::kMillisecond));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(settings.total_timeout / common::kMillisecond));
  // Curl calls the progress function only when NOPROGRESS is off.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
  // Curl keeps only the pointer, so stop must outlive the handle.
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stop);
  return curl;
}

common::Error Failure(Channel c, const std::string& what) {
  return common::Error::New(std::string(ChannelName(c)) + ": " + what);
}

// Keeps a requested stop distinct from a connection error, so a caller can tell the two apart.
common::Error CurlFailure(Channel c, CURLcode code) {
  if (code == CURLE_ABORTED_BY_CALLBACK) return ErrStopped;
  return Failure(c, std::string("ошибка соединения: ") + curl_easy_strerror(code));
}

// settings.email must be set, as it is dereferenced at once. An Attempt with no error means the
// server took the message.
Attempt SendEmail(const Settings& settings, const Notification& n, const std::atomic<bool>& stop) {
  const EmailSettings& email = *settings.email;
  CurlPtr curl = NewHandle(settings, stop);
  if (!curl) return {Failure(Channel::kEmail, "curl не инициализирован")};
  CURL* c = curl.get();
  const std::string url = "smtp://" + email.host + ":" + std::to_string(email.port);
  const std::string from = "<" + email.from + ">";
  const std::string message = format::EmailMessage(email, format::Subject(n),
                                                   format::Body(settings, n), common::Time::Now());
  SlistPtr recipients;
  for (const std::string& to : email.to) {
    // The append returns the head of the list, normally the same pointer, so the owner lets go of
    // it first; otherwise reset would free the list it was just given. Curl copies the string, so
    // the temporary may go.
    recipients.reset(curl_slist_append(recipients.release(), ("<" + to + ">").c_str()));
  }
  Upload upload{&message};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Never fall back to plaintext: a server that does not offer STARTTLS
  // is refused.
  curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  // Without a file, curl's default CA certificates apply.
  if (!email.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, email.ca_file.c_str());
  // No user means no login is attempted.
  if (!email.user.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, email.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, email.password.c_str());
  }
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadUpload);
  curl_easy_setopt(c, CURLOPT_READDATA, &upload);
  // Makes curl send a mail with the data from ReadUpload; without it, curl would issue a different
  // SMTP command for the recipients.
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  const CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    long reply = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
    // A nonzero code is the server's last reply, such as 550, and goes into the error text. An
    // abort is left out even if the server had replied, so that it still comes back as ErrStopped.
    if (reply != 0 && code != CURLE_ABORTED_BY_CALLBACK) {
      return {Failure(Channel::kEmail, std::string(curl_easy_strerror(code)) + " (ответ сервера " +
                                           std::to_string(reply) + ")")};
    }
    return {CurlFailure(Channel::kEmail, code)};
  }
  return {};
}

// POSTs body as JSON to url; the status and the answer's body in *status
// and *answer, a Retry-After in *retry_after.
common::Error PostJson(Channel channel, const Settings& settings, const std::string& url,
                       const std::string& body, const std::string& bearer,
                       const std::atomic<bool>& stop, long* status, std::string* answer,
                       common::Duration* retry_after) {
  CurlPtr curl = NewHandle(settings, stop);
  if (!curl) return Failure(channel, "curl не инициализирован");
  CURL* c = curl.get();
  SlistPtr headers(curl_slist_append(nullptr, "Content-Type: application/json; charset=UTF-8"));
  if (!bearer.empty()) {
    headers.reset(curl_slist_append(headers.release(), ("Authorization: Bearer " + bearer).c_str()));
  }
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // A URL with another scheme fails instead of being fetched.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // Curl does not copy the body, so it must stay alive until the transfer ends. Setting it also
  // makes the request a POST.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, answer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, ReadHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, retry_after);
  const CURLcode code = curl_easy_perform(c);
  // Only transport failures are errors here. An HTTP 500, or a redirect, which curl does not
  // follow by default, returns no error, and the caller judges the status.
  if (code != CURLE_OK) return CurlFailure(channel, code);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, status);
  return {};
}

// settings.telegram must be set. The wait may come from the Retry-After header or the answer's
// JSON; the JSON is read later and wins.
Attempt SendTelegram(const Settings& settings, const Notification& n,
                     const std::atomic<bool>& stop) {
  const TelegramSettings& telegram = *settings.telegram;
  const nlohmann::json body = {{"chat_id", telegram.chat},
                               {"text", format::TelegramText(settings, n)},
                               {"disable_web_page_preview", true}};
  long status = 0;
  std::string answer;
  Attempt attempt;
  if (common::Error err = PostJson(Channel::kTelegram, settings,
                                   telegram.api + "/bot" + telegram.token + "/sendMessage",
                                   JsonText(body), "", stop, &status, &answer, &attempt.retry_after)) {
    return {err};
  }
  if (status == 200) return {};
  // The Bot API's error object: {"ok":false,"error_code":429,
  // "description":"...","parameters":{"retry_after":3}}.
  const nlohmann::json reply = nlohmann::json::parse(answer, nullptr, false);
  // The parse does not throw: an answer that is not JSON gives a value that is no object, and the
  // error then carries the status alone.
  std::string description;
  if (reply.is_object()) {
    if (const auto it = reply.find("description"); it != reply.end() && it->is_string()) {
      description = ": " + it->get<std::string>();
    }
    const auto parameters = reply.find("parameters");
    if (parameters != reply.end() && parameters->is_object()) {
      const auto retry = parameters->find("retry_after");
      if (retry != parameters->end() && retry->is_number_integer() && retry->get<int64_t>() > 0) {
        // A retry_after of 3 in the answer becomes 3 seconds here.
        attempt.retry_after = retry->get<int64_t>() * common::kSecond;
      }
    }
  }
  // ReadHeader stores the header whatever the status, so a wait sent with a 503, for example, is
  // dropped here.
  if (status != 429) attempt.retry_after = 0;
  attempt.err = Failure(Channel::kTelegram, "HTTP " + std::to_string(status) + description);
  return attempt;
}

// settings.webhook must be set. The secret travels as a bearer token, and an empty one sends no
// Authorization header.
Attempt SendWebhook(const Settings& settings, const Notification& n,
                    const std::atomic<bool>& stop) {
  const WebhookSettings& webhook = *settings.webhook;
  const nlohmann::json body =
      format::WebhookPayload(settings, webhook.format, n, common::Time::Now());
  long status = 0;
  std::string answer;
  Attempt attempt;
  if (common::Error err = PostJson(Channel::kWebhook, settings, webhook.url, JsonText(body),
                                   webhook.secret, stop, &status, &answer, &attempt.retry_after)) {
    return {err};
  }
  // Any 2xx counts as delivered, such as 204 with no body; the answer's text is not looked at.
  if (status >= 200 && status < 300) return {};
  if (status != 429) attempt.retry_after = 0;
  attempt.err = Failure(Channel::kWebhook, "HTTP " + std::to_string(status));
  return attempt;
}

}  // namespace

// Call this before the first Deliver, which does not do it itself. Otherwise curl_easy_init does
// the global setup on its own, which not every libcurl build allows from several threads at once.
void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Attempt Deliver(Channel c, const Settings& settings, const Notification& n,
                const std::atomic<bool>& stop) {
  switch (c) {
    case Channel::kEmail:
      return SendEmail(settings, n, stop);
    case Channel::kTelegram:
      return SendTelegram(settings, n, stop);
    case Channel::kWebhook:
      return SendWebhook(settings, n, stop);
  }
  // Reached only by a value that matches none of the cases.
  return {ErrNotConfigured};
}

}  // namespace notify
