// The alert channels' settings in the real server: a bad setting stops
// the start with one error line that names the variable or the file (never
// a secret), and configured channels are logged and counted in /metrics.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <map>
#include <string>

#include "server_process.h"

namespace {

using testsupport::ServerOptions;
using testsupport::ServerProcess;
using testsupport::TempDir;

// Starts the real server with settings passed in its environment and judges it by exit status, log
// and one metrics scrape. Both tests use a token file holding the same marker string, so searching
// the log for that string shows whether a secret was written out. The first test runs one server
// for each bad setting and expects it to end by itself; the second waits for the HTTP server,
// scrapes it, then stops it with a signal.
constexpr const char* kSecret = "startup-Secret-token";

std::string SecretFile(const TempDir& dir, const std::string& name, mode_t mode) {
  const std::string path = dir.File(name);
  // The temporary stream closes at the end of this statement, so the token is in the file before
  // its mode changes. chmod then sets exactly the requested bits, whatever the umask left at
  // creation.
  std::ofstream(path) << kSecret << "\n";
  ::chmod(path.c_str(), mode);
  return path;
}

TEST(NotifyStartUp, BadSettingStopsTheStart) {
  TempDir dir;
  const std::string group_readable = SecretFile(dir, "token", 0640);
  const struct {
    std::map<std::string, std::string> env;
    std::string logged;
  } cases[] = {
      {{{"ALERT_SMTP_SERVER", "mail.example.com"}},
       "Сервер не запущен: ALERT_SMTP_SERVER: \"mail.example.com\" не адрес вида хост:порт"},
      {{{"ALERT_TELEGRAM_TOKEN_FILE", group_readable}, {"ALERT_TELEGRAM_CHAT", "42"}},
       "Сервер не запущен: ALERT_TELEGRAM_TOKEN_FILE: файл " + group_readable +
           " доступен группе или другим пользователям"},
      {{{"ALERT_WEBHOOK_URL", "https://hooks.example.com"}, {"ALERT_WEBHOOK_FORMAT", "slack"}},
       "Сервер не запущен: ALERT_WEBHOOK_FORMAT"},
  };
  for (const auto& c : cases) {
    // A refused start never gets as far as serving, so the wait for readiness is turned off.
    ServerProcess server(ServerOptions{.env = c.env, .wait_ready = false});
    // A refused start also exits with 0, so only the log tells it from a normal stop.
    EXPECT_EQ(server.Wait(), 0) << server.Log();
    const std::string log = server.Log();
    // The expected text may be just the beginning of the message: the webhook case ends at the
    // variable's name and leaves the wording after it open.
    EXPECT_NE(log.find(" - ERROR - Main     - " + c.logged), std::string::npos) << log;
    // Without this line in the log, the refusal is known to come before the HTTP server starts.
    EXPECT_EQ(log.find("Запуск http сервера"), std::string::npos) << log;
    EXPECT_EQ(log.find(kSecret), std::string::npos) << log;
  }
}

TEST(NotifyStartUp, ConfiguredChannelsAreLoggedAndCounted) {
  TempDir dir;
  // Owner-only access is accepted, while the 0640 file of the test above is refused for its group
  // bit.
  const std::string token = SecretFile(dir, "token", 0600);
  ServerProcess server(ServerOptions{.env = {
                                         {"ALERT_TELEGRAM_TOKEN_FILE", token},
                                         {"ALERT_TELEGRAM_CHAT", "42"},
                                         {"ALERT_TELEGRAM_API", "http://127.0.0.1:9"},
                                         {"ALERT_WEBHOOK_URL", "http://127.0.0.1:9/hook"},
                                     }});
  ASSERT_TRUE(server.WaitForLog("Запуск http сервера")) << server.Log();
  EXPECT_TRUE(server.WaitForLog(" - INFO  - Notify   - Каналы уведомлений: telegram, webhook\n"))
      << server.Log();
  const std::string metrics =
      testsupport::HttpCall(server.http_address(), "GET", "/metrics").body;
  // The series must be present at 0 before anything is sent. The closing newline pins the whole
  // value, so "0.5" would not match.
  for (const char* series : {"scostat_notifications_sent_total{channel=\"telegram\"} 0\n",
                             "scostat_notifications_failed_total{channel=\"webhook\"} 0\n",
                             "scostat_notifications_dropped_total{channel=\"webhook\"} 0\n"}) {
    EXPECT_NE(metrics.find(series), std::string::npos) << series << metrics;
  }
  EXPECT_EQ(metrics.find("channel=\"email\""), std::string::npos) << metrics;
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Log();
  // Searched after the process has ended, so the lines logged during shutdown are covered too.
  EXPECT_EQ(server.Log().find(kSecret), std::string::npos) << server.Log();
}

}  // namespace
