// LoadSettings: the channels' settings from the environment.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/parse.h"
#include "notify/notify.h"

namespace notify {
namespace {

// Cuts blanks and tabs only. The result is a view into the argument, so the string behind it must
// outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The variable's value; empty when unset.
std::string Get(const EnvLookup& env, const std::string& name) {
  // Unset and set to nothing look alike here, so an empty variable counts as absent in all the
  // checks below.
  return env(name).value_or("");
}

// The secret of name or of name_FILE, read from the file. A file must
// belong to its owner alone: its content is a password.
common::Error Secret(const EnvLookup& env, const std::string& name, std::string* out) {
  const std::string value = Get(env, name);
  const std::string path = Get(env, name + "_FILE");
  // Choosing one silently could leave an outdated password in use.
  if (!value.empty() && !path.empty()) {
    return common::Error::New(name + " и " + name + "_FILE заданы оба: нужен один из них");
  }
  // The variable's value is taken as it is, without trimming. With neither variable set the result
  // is empty and no error: the callers decide whether the secret is required.
  if (path.empty()) {
    *out = value;
    return {};
  }
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is accepted, while a directory or a
  // pipe is refused.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return common::Error::New(name + "_FILE: файл " + path + " не найден или не обычный файл");
  }
  // 077 covers all rights of group and others: 0600 leaves 0 and passes, 0640 leaves 040 and is
  // refused.
  if ((st.st_mode & 077) != 0) {
    return common::Error::New(name + "_FILE: файл " + path +
                              " доступен группе или другим пользователям; нужны права 0600 или 0400"
                              " (secret file is readable by group or others)");
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // Catches a file that could not be opened. An empty one sets the fail bit on text, not on in,
  // and so gets its own message below.
  if (!in) return common::Error::New(name + "_FILE: не удалось прочитать файл " + path);
  std::string secret = text.str();
  // Editors and echo end a file with a newline, which is not part of the password. Blanks at the
  // start and in the middle are kept.
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r' ||
                             secret.back() == ' ' || secret.back() == '\t')) {
    secret.pop_back();
  }
  if (secret.empty()) return common::Error::New(name + "_FILE: файл " + path + " пуст");
  *out = std::move(secret);
  return {};
}

// An address of the form local@domain, without blanks or angle brackets
// (they would end the SMTP command it goes into).
bool IsMailAddress(std::string_view a) {
  const size_t at = a.find('@');
  // Refuses an empty part on either side, such as "@x" or "x@".
  if (at == 0 || at == std::string_view::npos || at + 1 == a.size()) return false;
  if (a.find('@', at + 1) != std::string_view::npos) return false;
  for (const unsigned char c : a) {
    // Everything up to the blank includes CR and LF, which would end the SMTP line. The byte is
    // unsigned, so those of non-ASCII letters are above 0x7f and do not count as control
    // characters.
    if (c <= ' ' || c == '<' || c == '>' || c == ',' || c == 0x7f) return false;
  }
  return true;
}

// http:// or https:// followed by a host; no blanks or control characters.
bool IsHttpUrl(std::string_view url) {
  size_t rest = 0;
  if (url.starts_with("http://")) {
    rest = 7;
  } else if (url.starts_with("https://")) {
    rest = 8;
  } else {
    return false;
  }
  // The size is compared first, so url[rest] is not read past the end when nothing follows the
  // scheme.
  if (url.size() == rest || url[rest] == '/') return false;
  for (const unsigned char c : url) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

// Splits host:port; host and port are written only on success.
common::Error HostPort(const std::string& name, const std::string& value, std::string* host,
                       int* port) {
  // The last colon, since an IPv6 host has colons of its own: "[::1]:25" splits at 5 into "[::1]"
  // and 25.
  const size_t colon = value.rfind(':');
  const common::Error bad =
      common::Error::New(name + ": \"" + value + "\" не адрес вида хост:порт");
  if (colon == std::string::npos || colon == 0) return bad;
  std::string h = value.substr(0, colon);
  // The brackets are removed for the check only; the host is stored with them.
  if (h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  for (const unsigned char c : h) {
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == ':')) return bad;
  }
  const std::optional<int64_t> p = common::ParseInt64(value.substr(colon + 1));
  // The host can be empty here when the value had only "[]" before the colon.
  if (h.empty() || !p || *p < 1 || *p > 65535) return bad;
  *host = value.substr(0, colon);
  *port = static_cast<int>(*p);
  return {};
}

// Leaves out empty, with no error, when the channel is not set up; a half-made setup is an error,
// so that a typing mistake does not turn alerts off unnoticed.
common::Error LoadEmail(const EnvLookup& env, std::optional<EmailSettings>* out) {
  const std::string server = Get(env, "ALERT_SMTP_SERVER");
  if (server.empty()) {
    for (const char* other : {"ALERT_SMTP_FROM", "ALERT_SMTP_TO", "ALERT_SMTP_USER"}) {
      if (!Get(env, other).empty()) {
        return common::Error::New(std::string(other) + " задан без ALERT_SMTP_SERVER");
      }
    }
    return {};
  }
  EmailSettings email;
  if (common::Error err = HostPort("ALERT_SMTP_SERVER", server, &email.host, &email.port)) {
    return err;
  }
  // Trim returns a view into the temporary from Get, which lives to the end of this statement: the
  // string must be made within it.
  email.from = std::string(Trim(Get(env, "ALERT_SMTP_FROM")));
  if (!IsMailAddress(email.from)) {
    return common::Error::New("ALERT_SMTP_FROM: нужен адрес отправителя вида имя@домен");
  }
  const std::string to = Get(env, "ALERT_SMTP_TO");
  // A view into to, which must stay alive and unchanged during the loop.
  std::string_view rest = to;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view entry = Trim(rest.substr(0, comma));
    // Without a comma this was the last entry, and an empty rest ends the loop.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // Allows a trailing comma or a doubled one: "a@x,,b@y" gives two recipients.
    if (entry.empty()) continue;
    if (!IsMailAddress(entry)) {
      return common::Error::New("ALERT_SMTP_TO: \"" + std::string(entry) +
                                "\" не адрес вида имя@домен");
    }
    email.to.emplace_back(entry);
  }
  if (email.to.empty()) {
    return common::Error::New("ALERT_SMTP_TO: нужен хотя бы один адрес получателя");
  }
  email.user = Get(env, "ALERT_SMTP_USER");
  if (common::Error err = Secret(env, "ALERT_SMTP_PASSWORD", &email.password)) return err;
  // True when just one of the two is set. Both empty is allowed and means no login.
  if (email.user.empty() != email.password.empty()) {
    return common::Error::New(
        "ALERT_SMTP_USER и ALERT_SMTP_PASSWORD (или ALERT_SMTP_PASSWORD_FILE) задаются вместе");
  }
  email.ca_file = Get(env, "ALERT_SMTP_CA_FILE");
  // Checked at loading, so that a wrong path is reported now and not at the first alert.
  if (!email.ca_file.empty() && ::access(email.ca_file.c_str(), R_OK) != 0) {
    return common::Error::New("ALERT_SMTP_CA_FILE: файл " + email.ca_file + " не читается");
  }
  *out = std::move(email);
  return {};
}

// Token and chat are needed together; with neither the channel stays off.
common::Error LoadTelegram(const EnvLookup& env, std::optional<TelegramSettings>* out) {
  TelegramSettings telegram;
  if (common::Error err = Secret(env, "ALERT_TELEGRAM_TOKEN", &telegram.token)) return err;
  telegram.chat = std::string(Trim(Get(env, "ALERT_TELEGRAM_CHAT")));
  if (telegram.token.empty() && telegram.chat.empty()) return {};
  if (telegram.token.empty()) {
    return common::Error::New(
        "ALERT_TELEGRAM_CHAT задан без ALERT_TELEGRAM_TOKEN (или ALERT_TELEGRAM_TOKEN_FILE)");
  }
  if (telegram.chat.empty()) {
    return common::Error::New("ALERT_TELEGRAM_TOKEN задан без ALERT_TELEGRAM_CHAT");
  }
  // The token goes into the URL path: only the characters of a bot token.
  for (const unsigned char c : telegram.token) {
    if (!(std::isalnum(c) || c == ':' || c == '_' || c == '-')) {
      return common::Error::New("ALERT_TELEGRAM_TOKEN: недопустимый символ в токене");
    }
  }
  const std::string api = Get(env, "ALERT_TELEGRAM_API");
  // When the variable is unset, telegram.api keeps the default of TelegramSettings.
  if (!api.empty()) {
    if (!IsHttpUrl(api)) {
      return common::Error::New("ALERT_TELEGRAM_API: \"" + api + "\" не адрес http(s)://");
    }
    telegram.api = api;
    while (telegram.api.ends_with('/')) telegram.api.pop_back();
  }
  *out = std::move(telegram);
  return {};
}

common::Error LoadWebhook(const EnvLookup& env, std::optional<WebhookSettings>* out) {
  WebhookSettings webhook;
  webhook.url = Get(env, "ALERT_WEBHOOK_URL");
  // Read before the URL is checked, so a bad secret file is reported even when the URL is missing.
  if (common::Error err = Secret(env, "ALERT_WEBHOOK_SECRET", &webhook.secret)) return err;
  const std::string format = Get(env, "ALERT_WEBHOOK_FORMAT");
  if (webhook.url.empty()) {
    // A secret or a format without a URL points to a forgotten variable, so it is an error and not
    // a channel left off.
    if (!webhook.secret.empty() || !format.empty()) {
      return common::Error::New("ALERT_WEBHOOK_SECRET или ALERT_WEBHOOK_FORMAT заданы без ALERT_WEBHOOK_URL");
    }
    return {};
  }
  // The URL may carry a secret of its own (a token in its path or query):
  // the error names the variable only.
  if (!IsHttpUrl(webhook.url)) {
    return common::Error::New("ALERT_WEBHOOK_URL: нужен адрес http:// или https://");
  }
  // Alertmanager is the format when none is given.
  if (format.empty() || format == "alertmanager") {
    webhook.format = WebhookFormat::kAlertmanager;
  } else if (format == "plain") {
    webhook.format = WebhookFormat::kPlain;
  } else {
    return common::Error::New("ALERT_WEBHOOK_FORMAT: \"" + format +
                              "\" — нужен alertmanager или plain");
  }
  *out = std::move(webhook);
  return {};
}

}  // namespace

// Fills a local copy and moves it out at the end: on an error out is left untouched. The first
// error ends the loading, so several mistakes come to light one at a time.
common::Error LoadSettings(const EnvLookup& env, Settings* out) {
  Settings settings;
  if (common::Error err = LoadEmail(env, &settings.email)) return err;
  if (common::Error err = LoadTelegram(env, &settings.telegram)) return err;
  if (common::Error err = LoadWebhook(env, &settings.webhook)) return err;
  // May stay empty. Trailing slashes go, since links such as "/stores/12" bring their own.
  settings.console_url = Get(env, "CONSOLE_URL");
  if (!settings.console_url.empty()) {
    if (!IsHttpUrl(settings.console_url)) {
      return common::Error::New("CONSOLE_URL: \"" + settings.console_url +
                                "\" не адрес http:// или https://");
    }
    while (settings.console_url.ends_with('/')) settings.console_url.pop_back();
  }
  *out = std::move(settings);
  return {};
}

common::Error LoadSettingsFromEnv(Settings* out) {
  return LoadSettings(
      [](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        // Tested before the string is made, as building one from a null pointer is undefined. The
        // copy matters too: a later setenv may invalidate what getenv returned.
        if (v == nullptr) return std::nullopt;
        return std::string(v);
      },
      out);
}

}  // namespace notify
