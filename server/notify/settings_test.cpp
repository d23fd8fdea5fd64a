/*
 * Checks how LoadSettings turns environment variables into notification settings, through a lookup
 * function backed by a map. Good environments are compared field by field with what was loaded,
 * while bad ones must give an error that points at the culprit without showing the secret. The
 * secret-file test writes real files, because there the outcome depends on permission bits and
 * file type as well as on content.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "notify/notify.h"
#include "server_process.h"

namespace notify {
namespace {

constexpr const char* kSecret = "s3cret-Value";

using Env = std::map<std::string, std::string>;

// The lookup answers nullopt for a name the map lacks, so an unset variable stays distinct from
// one set to an empty string. It holds env by reference and callers pass temporaries, so it is
// valid only until this call returns.
common::Error Load(const Env& env, Settings* out) {
  return LoadSettings(
      [&](const std::string& name) -> std::optional<std::string> {
        const auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
      },
      out);
}

Env Email() {
  return {{"ALERT_SMTP_SERVER", "mail.example.com:587"},
          {"ALERT_SMTP_FROM", "scostat@example.com"},
          {"ALERT_SMTP_TO", "ops@example.com, boss@example.com"}};
}

// Works on a copy, and entries of more replace those already present, where insert would keep the
// old value. A case can thus spoil one variable of Email() and leave the others good.
Env With(Env env, const Env& more) {
  for (const auto& [k, v] : more) env[k] = v;
  return env;
}

TEST(NotifySettings, GoodSettings) {
  Settings s;
  // An empty environment is valid: the load succeeds with every channel off.
  ASSERT_FALSE(Load({}, &s));
  EXPECT_FALSE(s.email || s.telegram || s.webhook);

  ASSERT_FALSE(Load(With(Email(), {{"ALERT_SMTP_USER", "bot"}, {"ALERT_SMTP_PASSWORD", kSecret},
                                    {"CONSOLE_URL", "https://scostat.example.com/"}}),
                    &s));
  ASSERT_TRUE(s.email);
  EXPECT_EQ(s.email->host, "mail.example.com");
  EXPECT_EQ(s.email->port, 587);
  EXPECT_EQ(s.email->to, (std::vector<std::string>{"ops@example.com", "boss@example.com"}));
  EXPECT_EQ(s.email->password, kSecret);
  // The slash that ended CONSOLE_URL has been dropped.
  EXPECT_EQ(s.console_url, "https://scostat.example.com");

  // s still holds the email settings loaded above, so this also checks that a load clears a
  // channel the new environment does not configure.
  ASSERT_FALSE(Load({{"ALERT_TELEGRAM_TOKEN", "123:abc"}, {"ALERT_TELEGRAM_CHAT", "-100200"},
                     {"ALERT_WEBHOOK_URL", "http://127.0.0.1:9/hook"},
                     {"ALERT_WEBHOOK_FORMAT", "plain"}},
                    &s));
  EXPECT_FALSE(s.email);
  ASSERT_TRUE(s.telegram && s.webhook);
  // ALERT_TELEGRAM_API was not set, so this is the default.
  EXPECT_EQ(s.telegram->api, "https://api.telegram.org");
  EXPECT_EQ(s.webhook->format, WebhookFormat::kPlain);
}

TEST(NotifySettings, BadSettingsNameTheVariable) {
  const struct {
    Env env;
    // Text the error must contain: the variable at fault, the absent partner when half a pair is
    // given (a Telegram token alone names ALERT_TELEGRAM_CHAT), or the quoted entry when one
    // address of a list is bad.
    std::string names;
  } cases[] = {
      {With(Email(), {{"ALERT_SMTP_SERVER", "mail.example.com"}}), "ALERT_SMTP_SERVER"},
      {With(Email(), {{"ALERT_SMTP_SERVER", "mail.example.com:70000"}}), "ALERT_SMTP_SERVER"},
      {With(Email(), {{"ALERT_SMTP_SERVER", "mail example:25"}}), "ALERT_SMTP_SERVER"},
      {With(Email(), {{"ALERT_SMTP_FROM", "nobody"}}), "ALERT_SMTP_FROM"},
      {With(Email(), {{"ALERT_SMTP_TO", "ops@example.com, nope"}}), "\"nope\""},
      {With(Email(), {{"ALERT_SMTP_TO", "<ops@example.com>"}}), "ALERT_SMTP_TO"},
      {With(Email(), {{"ALERT_SMTP_TO", " , "}}), "ALERT_SMTP_TO"},
      {With(Email(), {{"ALERT_SMTP_USER", "bot"}}), "ALERT_SMTP_USER"},
      {With(Email(), {{"ALERT_SMTP_PASSWORD", kSecret}}), "ALERT_SMTP_USER"},
      {With(Email(), {{"ALERT_SMTP_CA_FILE", "/nonexistent/ca.pem"}}), "ALERT_SMTP_CA_FILE"},
      {{{"ALERT_SMTP_TO", "ops@example.com"}}, "ALERT_SMTP_SERVER"},
      {{{"ALERT_TELEGRAM_TOKEN", kSecret}}, "ALERT_TELEGRAM_CHAT"},
      {{{"ALERT_TELEGRAM_CHAT", "42"}}, "ALERT_TELEGRAM_TOKEN"},
      {{{"ALERT_TELEGRAM_TOKEN", "1:a/../x"}, {"ALERT_TELEGRAM_CHAT", "42"}}, "ALERT_TELEGRAM_TOKEN"},
      {{{"ALERT_TELEGRAM_TOKEN", "1:a"}, {"ALERT_TELEGRAM_CHAT", "42"},
        {"ALERT_TELEGRAM_API", "ftp://api.example.com"}},
       "ALERT_TELEGRAM_API"},
      {{{"ALERT_WEBHOOK_URL", "hooks.example.com/x"}}, "ALERT_WEBHOOK_URL"},
      {{{"ALERT_WEBHOOK_URL", "https://hooks.example.com/x"}, {"ALERT_WEBHOOK_FORMAT", "xml"}},
       "ALERT_WEBHOOK_FORMAT"},
      {{{"ALERT_WEBHOOK_SECRET", kSecret}}, "ALERT_WEBHOOK_URL"},
      {{{"ALERT_WEBHOOK_URL", "https://h.example.com"}, {"ALERT_WEBHOOK_SECRET", kSecret},
        {"ALERT_WEBHOOK_SECRET_FILE", "/etc/hostname"}},
       "ALERT_WEBHOOK_SECRET_FILE"},
      {{{"CONSOLE_URL", "scostat.example.com"}}, "CONSOLE_URL"},
  };
  for (const auto& c : cases) {
    Settings s;
    const common::Error err = Load(c.env, &s);
    ASSERT_TRUE(err) << c.names;
    EXPECT_NE(err.Message().find(c.names), std::string::npos) << err.Message();
    // Matters for the cases that put kSecret into the environment; in the others it holds
    // trivially.
    EXPECT_EQ(err.Message().find(kSecret), std::string::npos) << err.Message();
  }
}

TEST(NotifySettings, SecretFiles) {
  testsupport::TempDir dir;
  // The temporary stream is destroyed at the end of its statement, so the content is on file
  // before the mode changes. An explicit chmod gives the exact bits, whatever the umask.
  const auto write = [&](const std::string& name, const std::string& content, mode_t mode) {
    const std::string path = dir.File(name);
    std::ofstream(path) << content;
    ::chmod(path.c_str(), mode);
    return path;
  };
  const std::string owner_only = write("owner", std::string(kSecret) + "\n", 0600);
  const std::string group_readable = write("group", kSecret, 0640);
  const std::string world_readable = write("world", kSecret, 0604);
  // Nothing is left once the line end is dropped, so this counts as empty although the file has
  // one byte.
  const std::string empty = write("empty", "\n", 0600);
  Settings s;

  const struct {
    std::string path;
    std::string message;  // part of the error; empty for success
  } cases[] = {
      {owner_only, ""},
      {group_readable, "доступен группе или другим"},
      {world_readable, "доступен группе или другим"},
      {empty, "пуст"},
      {dir.File("missing"), "не найден"},
      {dir.path(), "не обычный файл"},
  };
  for (const auto& c : cases) {
    const common::Error err =
        Load(With(Email(), {{"ALERT_SMTP_USER", "bot"}, {"ALERT_SMTP_PASSWORD_FILE", c.path}}), &s);
    if (c.message.empty()) {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(s.email->password, kSecret);  // the line end dropped
      continue;
    }
    ASSERT_TRUE(err) << c.path;
    EXPECT_NE(err.Message().find(c.message), std::string::npos) << err.Message();
    // The path tells the operator which file to mend.
    EXPECT_NE(err.Message().find(c.path), std::string::npos) << err.Message();
    EXPECT_EQ(err.Message().find(kSecret), std::string::npos) << err.Message();
  }
}

}  // namespace
}  // namespace notify
