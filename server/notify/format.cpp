/*
 * Turns a notification into what each channel sends. Subject and Body build the text for people,
 * which TelegramText cuts to length and EmailMessage, given a subject and a body, wraps in headers
 * and base64. WebhookPayload takes another path and builds JSON straight from the notification's
 * lines. Text for people passes through OneLine, while the JSON keeps the values as they are and
 * leaves escaping to the library. No state is kept between calls, though EmailMessage draws a
 * random number for its Message-ID.
 */
#include "notify/format.h"

#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <vector>

#include "common/utf8.h"

namespace notify::format {
namespace {

// Text without control characters (line ends included): a title or a
// label goes into a header or onto one line.
std::string OneLine(std::string_view s) {
  // A run of control characters becomes one space, and none at the start or after a space:
  // "a\r\nb" gives "a b". A line end in a title therefore can't begin a header of its own.
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    // Where char is signed, the bytes of a non-ASCII character are negative and would pass for
    // control characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The length of the UTF-8 sequence at s[i]; 1 for a byte that starts none,
// so that cutting never splits a valid sequence.
size_t SequenceLength(std::string_view s, size_t i) {
  char32_t cp = 0;
  const size_t n = common::DecodeUtf8(s, i, &cp);
  // Never 0, so the loops that advance by this length always end, even on malformed text.
  return n == 0 ? 1 : n;
}

// "Магазин: Тверская; Касса: К-3; Начало: 02.01.2027 10:15" (the parts
// the line has).
std::string Where(const Line& line) {
  std::vector<std::string> parts;
  if (!line.store.empty()) parts.push_back("Магазин: " + OneLine(line.store));
  if (!line.cash.empty()) parts.push_back("Касса: " + OneLine(line.cash));
  if (!line.since.IsZero()) parts.push_back("Начало: " + ReadableTime(line.since));
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : "; ") + part;
  return out;
}

// The line's own fields are written after its label map and win over entries of the same name; an
// empty field leaves the map's entry alone. The rule goes in twice, as "alertname" is the label
// Alertmanager names an alert by.
nlohmann::json Labels(const Line& line) {
  nlohmann::json labels = nlohmann::json::object();
  for (const auto& [name, value] : line.labels) labels[name] = value;
  if (!line.rule.empty()) {
    labels["alertname"] = line.rule;
    labels["rule"] = line.rule;
  }
  if (!line.store.empty()) labels["store"] = line.store;
  if (!line.cash.empty()) labels["cash"] = line.cash;
  return labels;
}

// The members every object of list has with equal values.
nlohmann::json Common(const std::vector<nlohmann::json>& list) {
  nlohmann::json common = nlohmann::json::object();
  if (list.empty()) return common;
  // Going through the first object is enough, since a member it lacks can't be common to all. With
  // a single alert everything is common.
  for (const auto& [name, value] : list.front().items()) {
    bool everywhere = true;
    for (const nlohmann::json& other : list) {
      const auto it = other.find(name);
      if (it == other.end() || *it != value) {
        everywhere = false;
        break;
      }
    }
    if (everywhere) common[name] = value;
  }
  return common;
}

nlohmann::json Alertmanager(const Settings& settings, const Notification& n,
                            const common::Time& now) {
  const std::string status = n.resolved ? "resolved" : "firing";
  const std::string link = AbsoluteLink(settings, n.link);
  // An explicit array, so that a notification without lines gives [] and not null.
  nlohmann::json alerts = nlohmann::json::array();
  // Kept beside the alerts, one entry for each line, for Common to compare at the end.
  std::vector<nlohmann::json> labels;
  std::vector<nlohmann::json> annotations;
  for (const Line& line : n.lines) {
    labels.push_back(Labels(line));
    annotations.push_back({{"summary", n.title}, {"description", line.text}});
    alerts.push_back({
        {"status", status},
        {"labels", labels.back()},
        {"annotations", annotations.back()},
        {"startsAt", FormatRfc3339(line.since.IsZero() ? now : line.since.Utc())},
        // An alert still firing has no end: Alertmanager sends the zero time.
        {"endsAt", n.resolved ? FormatRfc3339(now.Utc()) : "0001-01-01T00:00:00Z"},
        {"generatorURL", link},
        {"fingerprint", [&] {
           char hex[17];
           // The hash covers the labels alone, not status or text, so within one run an alert has
           // the same fingerprint when firing and when resolved. The JSON library sorts an
           // object's keys, so the order of insertion doesn't matter. Sixteen hex digits and the
           // terminator fill the 17 bytes.
           std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string>{}(labels.back().dump()));
           return std::string(hex);
         }()},
    });
  }
  nlohmann::json group_labels = nlohmann::json::object();
  if (!n.group.empty()) group_labels["group"] = n.group;
  return {
      {"version", "4"},
      {"receiver", "scostat"},
      {"status", status},
      {"alerts", alerts},
      {"groupLabels", group_labels},
      {"commonLabels", Common(labels)},
      {"commonAnnotations", Common(annotations)},
      {"externalURL", settings.console_url},
      {"groupKey", n.group},
      {"truncatedAlerts", 0},
  };
}

nlohmann::json Plain(const Settings& settings, const Notification& n) {
  nlohmann::json lines = nlohmann::json::array();
  for (const Line& line : n.lines) {
    lines.push_back({
        {"rule", line.rule},
        {"store", line.store},
        {"cash", line.cash},
        {"since", line.since.IsZero() ? nlohmann::json(nullptr) : nlohmann::json(FormatRfc3339(line.since))},
        {"text", line.text},
        {"labels", line.labels},
    });
  }
  return {{"title", n.title},
          {"resolved", n.resolved},
          {"lines", lines},
          {"link", AbsoluteLink(settings, n.link)}};
}

}  // namespace

std::string Base64(std::string_view data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around for data shorter than two bytes.
  for (; i + 2 < data.size(); i += 3) {
    const uint32_t v = (static_cast<unsigned char>(data[i]) << 16) |
                       (static_cast<unsigned char>(data[i + 1]) << 8) |
                       static_cast<unsigned char>(data[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  // One or two bytes are left, padded with zero bits. The single byte "A" (0x41) gives the sextets
  // 16 and 16, hence "QQ=="; with two bytes the third character carries data and only one "="
  // follows.
  if (i < data.size()) {
    uint32_t v = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string EncodeSubject(std::string_view subject) {
  const std::string text = OneLine(subject);
  // "=?UTF-8?B?" and "?=" take 12 of a word's 75 characters; 63 base64
  // characters leave room for 45 bytes of text (60 characters).
  constexpr size_t kWordBytes = 45;
  std::string out;
  size_t i = 0;
  // The second condition lets an empty subject through once, so it still yields one word with
  // nothing in it.
  while (i < text.size() || out.empty()) {
    size_t end = i;
    while (end < text.size()) {
      const size_t n = SequenceLength(text, end);
      // Two-byte Cyrillic letters fill a word with 22 of them, 44 bytes, as a 23rd would need 46.
      // A sequence is far shorter than the limit, so each word takes at least one.
      if (end + n - i > kWordBytes) break;
      end += n;
    }
    // A line end followed by a space continues the header. Decoders drop the white space between
    // neighbouring encoded words, so the fold adds nothing to the subject.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(std::string_view(text).substr(i, end - i)) + "?=";
    i = end;
    if (text.empty()) break;
  }
  return out;
}

std::string ReadableTime(const common::Time& t) {
  // Shifting the seconds by the offset and then formatting as UTC gives the time's own local
  // clock, whatever zone the server runs in: 07:00 UTC with an offset of 10800 reads 10:00.
  const time_t local = static_cast<time_t>(t.seconds + t.offset);
  tm parts{};
  gmtime_r(&local, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%d.%m.%Y %H:%M", &parts);
  return text;
}

std::string AbsoluteLink(const Settings& settings, const std::string& link) {
  // The console address has no trailing slash, so plain joining is right. Without an address the
  // path is returned as it is.
  if (link.starts_with('/') && !settings.console_url.empty()) return settings.console_url + link;
  return link;
}

std::string Subject(const Notification& n) {
  return (n.resolved ? "Решено: " : "") + OneLine(n.title);
}

std::string Body(const Settings& settings, const Notification& n) {
  std::string body = Subject(n) + "\n";
  for (const Line& line : n.lines) {
    // The leading line end sets each alert off with an empty line.
    body += "\n• " + OneLine(line.text) + "\n";
    const std::string where = Where(line);
    if (!where.empty()) body += "  " + where + "\n";
  }
  const std::string link = AbsoluteLink(settings, n.link);
  if (!link.empty()) body += "\nКонсоль: " + link + "\n";
  return body;
}

std::string EmailMessage(const EmailSettings& email, const std::string& subject,
                         const std::string& body, const common::Time& now) {
  std::string to;
  for (const std::string& address : email.to) to += (to.empty() ? "" : ", ") + address;
  const time_t seconds = static_cast<time_t>(now.seconds);
  tm parts{};
  gmtime_r(&seconds, &parts);
  char date[64];
  // The day and month names follow the process's locale; mail needs the English ones, which the C
  // locale gives.
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &parts);
  // Without an "@" find returns npos, which plus one wraps to 0, so the whole address serves as
  // the domain.
  const std::string domain = email.from.substr(email.from.find('@') + 1);
  std::random_device random;
  char id[64];
  // The random part tells apart messages made within the same second.
  std::snprintf(id, sizeof id, "%lld.%08x", static_cast<long long>(now.seconds), random());

  std::string message;
  message += std::string("Date: ") + date + "\r\n";
  message += "From: " + email.from + "\r\n";
  message += "To: " + to + "\r\n";
  message += "Subject: " + EncodeSubject(subject) + "\r\n";
  message += "Message-ID: <" + std::string(id) + "@" + domain + ">\r\n";
  message += "MIME-Version: 1.0\r\n";
  message += "Content-Type: text/plain; charset=UTF-8\r\n";
  message += "Content-Transfer-Encoding: base64\r\n";
  // The empty line ends the headers; a header added after it would become part of the body.
  message += "\r\n";
  const std::string encoded = Base64(body);
  // MIME allows at most 76 characters on a base64 line, which is 57 bytes of text.
  for (size_t i = 0; i < encoded.size(); i += 76) message += encoded.substr(i, 76) + "\r\n";
  return message;
}

nlohmann::json WebhookPayload(const Settings& settings, WebhookFormat format,
                              const Notification& n, const common::Time& now) {
  // Only the Alertmanager format needs now, for the end of resolved alerts and for unknown starts.
  return format == WebhookFormat::kPlain ? Plain(settings, n) : Alertmanager(settings, n, now);
}

std::string TelegramText(const Settings& settings, const Notification& n) {
  constexpr size_t kLimit = 4096;
  const std::string body = Body(settings, n);
  size_t i = 0;
  // Telegram counts UTF-16 code units; a code point beyond U+FFFF takes two.
  size_t units = 0;
  while (i < body.size()) {
    const size_t len = SequenceLength(body, i);
    // The sequences of four bytes are exactly the code points beyond U+FFFF.
    const size_t width = len == 4 ? 2 : 1;
    // One unit is held back for the "…". With 4094 units taken, an emoji would make 4096, over the
    // 4095 allowed, so the text is cut before it and ends at 4095 units with the mark.
    if (units + width > kLimit - 1) return body.substr(0, i) + "…";
    units += width;
    i += len;
  }
  return body;
}

}  // namespace notify::format
