// The e-mail channel against a fake SMTP server on loopback
// (testdata/fake_smtp.py, aiosmtpd) with STARTTLS, AUTH and a
// self-signed certificate made for the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "logger/logger.h"
#include "notify/notify.h"
#include "server_process.h"

// POSIX leaves this declaration to the program; posix_spawn is handed it so that the child
// inherits the test's environment.
extern char** environ;

namespace notify {
namespace {

using namespace std::chrono_literals;

// The log test searches for this exact text, so it must not occur in log lines for another reason.
constexpr const char* kPassword = "smtp-Pass-word";

// The fake server as a child process, terminated with the object.
class FakeSmtp {
 public:
  // tls: offer and require STARTTLS and AUTH with the certificate of dir.
  FakeSmtp(const testsupport::TempDir& dir, bool tls)
      : port_(testsupport::FreePort()), out_(dir.File(tls ? "tls" : "plain")) {
    // The refusal test runs a plain and a TLS server over the same dir. With a shared directory,
    // the first one's ready file would end the wait for the second at once.
    std::filesystem::create_directory(out_);
    std::vector<std::string> args = {"/usr/bin/python3", FAKE_SMTP, std::to_string(port_), out_};
    if (tls) {
      for (const char* more : {"cert.pem", "key.pem"}) args.push_back(dir.File(more));
      args.push_back("bot");
      args.push_back(kPassword);
    }
    // posix_spawn wants a null-terminated array of mutable strings. The pointers lead into args,
    // so args must not change between here and the call.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A failed spawn leaves no usable pid; -1 makes the wait below and the destructor skip the
    // child.
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The constructor reports no failure: a child that exits early or never gets ready just uses
    // up the ten seconds, which is why each test asserts ready() first.
    while (pid_ > 0 && !std::filesystem::exists(out_ + "/ready") &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
  }
  ~FakeSmtp() {
    // Without this check a failed spawn would reach kill(-1, ...), which signals every process the
    // user may signal. The waitpid after the kill reaps the child.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  bool ready() const { return std::filesystem::exists(out_ + "/ready"); }
  int port() const { return port_; }
  // The messages received so far.
  std::vector<nlohmann::json> Messages() const {
    std::vector<nlohmann::json> out;
    for (int i = 1;; ++i) {
      // Messages are numbered from 1 without gaps, so the first number that gives no text ends the
      // list.
      const std::string text = testsupport::ReadFile(out_ + "/message-" + std::to_string(i) + ".json");
      if (text.empty()) return out;
      out.push_back(nlohmann::json::parse(text));
    }
  }

 private:
  int port_;
  std::string out_;
  pid_t pid_ = -1;
};

// A certificate for 127.0.0.1, valid for a day, in dir.
void MakeCertificate(const testsupport::TempDir& dir) {
  const testsupport::CommandResult made = testsupport::RunCommand(
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout " + dir.File("key.pem") + " -out " +
      dir.File("cert.pem") + " 2>&1");
  // A failed ASSERT leaves only this function; the calling test goes on.
  ASSERT_EQ(made.status, 0) << made.output;
}

Settings EmailTo(int port, const testsupport::TempDir& dir, std::string password) {
  Settings s;
  // An hour's back-off is far longer than a test, so a failed delivery shows as a missing message
  // and is not hidden by a later retry.
  s.retry_first = s.retry_max = common::kHour;
  s.connect_timeout = 5 * common::kSecond;
  s.total_timeout = 10 * common::kSecond;
  s.console_url = "https://scostat.example.com";
  // The certificate is self-signed, so the same file serves as the CA bundle that vouches for it.
  s.email = EmailSettings{"127.0.0.1", port, "scostat@example.com",
                          {"ops@example.com", "boss@example.com"}, "bot", std::move(password),
                          dir.File("cert.pem")};
  return s;
}

Notification Silent() {
  Notification n;
  // Well over the 45 bytes one encoded word holds, so the subject must be split and folded on its
  // way.
  n.title = "Магазин «Тверская»: 3 кассы молчат, и это очень длинный заголовок письма";
  n.link = "/stores/12";
  Line line;
  line.rule = "cash_silent";
  line.store = "Тверская";
  line.cash = "К-3";
  // 07:00 UTC on 1 January 2027 with an offset of three hours, which the body must show as 10:00.
  line.since = common::Time{1798786800, 0, 3 * 3600};
  line.text = "Касса «К-3» молчит 42 мин в часы работы";
  n.lines.push_back(line);
  return n;
}

// The callback writes to a local promise by reference, so this function must not return before the
// callback has run; get() waits for that. Each Test has to call done, or the test hangs here.
common::Error TestMessage(Outbox& outbox) {
  std::promise<common::Error> result;
  outbox.Test(Channel::kEmail, [&](common::Error err) { result.set_value(err); });
  return result.get_future().get();
}

TEST(NotifyEmail, DeliversOverStartTlsWithAuth) {
  testsupport::TempDir dir;
  MakeCertificate(dir);
  FakeSmtp smtp(dir, /*tls=*/true);
  ASSERT_TRUE(smtp.ready()) << "the fake SMTP server did not start (python3-aiosmtpd)";
  Outbox outbox(EmailTo(smtp.port(), dir, kPassword));
  outbox.Post(Silent());

  std::vector<nlohmann::json> got;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Post only queues the notification, so its arrival has to be polled for.
  while ((got = smtp.Messages()).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // One message for both recipients, not one for each.
  ASSERT_EQ(got.size(), 1u);
  const nlohmann::json& m = got[0];
  EXPECT_EQ(m["tls"], true);
  EXPECT_EQ(m["login"], "bot");
  EXPECT_EQ(m["mail_from"], "scostat@example.com");
  // The envelope's recipients, which decide where the mail goes; the To header checked next is
  // only text inside the message.
  EXPECT_EQ(m["rcpt_tos"], (nlohmann::json{"ops@example.com", "boss@example.com"}));
  EXPECT_EQ(m["to"], "ops@example.com, boss@example.com");
  EXPECT_EQ(m["subject"], Silent().title);
  // The decoded subject above would also match a header sent as raw UTF-8; this makes sure it was
  // encoded.
  EXPECT_TRUE(m["raw_subject"].get<std::string>().starts_with("=?UTF-8?B?")) << m["raw_subject"];
  EXPECT_EQ(m["content_type"], "text/plain");
  EXPECT_EQ(m["charset"], "utf-8");
  const std::string body = m["body"];
  EXPECT_TRUE(body.starts_with(Silent().title + "\n")) << body;
  EXPECT_NE(body.find("• Касса «К-3» молчит 42 мин в часы работы\n"
                      "  Магазин: Тверская; Касса: К-3; Начало: 01.01.2027 10:00\n"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("Консоль: https://scostat.example.com/stores/12"), std::string::npos)
      << body;
  // The server has the message before the outbox hears its answer and counts it.
  while (outbox.Count(Channel::kEmail).sent == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(outbox.Count(Channel::kEmail).sent, 1u);

  // The test message takes the same way.
  EXPECT_FALSE(TestMessage(outbox));
  // No polling here: done has already brought the server's answer, and the server stores a message
  // before it answers.
  EXPECT_EQ(smtp.Messages().size(), 2u);
}

TEST(NotifyEmail, RefusesPlaintextAndWrongPasswordWithoutSecrets) {
  testsupport::TempDir dir;
  MakeCertificate(dir);
  const std::string log_path = dir.File("notify.log");
  const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The logger and its descriptor have to outlive both outboxes, hence the inner blocks and the
  // close at the very end.
  const logger::Logger log("Notify", logger::Level::kTrace, {{fd, false}});
  {
    // No STARTTLS offered: nothing is sent in the clear.
    FakeSmtp plain(dir, /*tls=*/false);
    ASSERT_TRUE(plain.ready()) << "the fake SMTP server did not start (python3-aiosmtpd)";
    Outbox outbox(EmailTo(plain.port(), dir, kPassword), &log);
    const common::Error err = TestMessage(outbox);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Message().starts_with("email: ")) << err.Message();
    EXPECT_TRUE(plain.Messages().empty());
  }
  {
    FakeSmtp smtp(dir, /*tls=*/true);
    ASSERT_TRUE(smtp.ready()) << "the fake SMTP server did not start (python3-aiosmtpd)";
    // Differs from kPassword, so the searches below tell which of the two secrets got out.
    const std::string wrong = "Wrong-secret-pw";
    Settings s = EmailTo(smtp.port(), dir, wrong);
    // The fake answers a failed AUTH only after a long pause.
    s.connect_timeout = common::kSecond;
    Outbox outbox(s, &log);
    const common::Error err = TestMessage(outbox);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message().find(wrong), std::string::npos) << err.Message();
    // View shows a password only as set or not set.
    EXPECT_EQ(outbox.View().dump().find(wrong), std::string::npos);
    EXPECT_TRUE(smtp.Messages().empty());
    EXPECT_EQ(testsupport::ReadFile(log_path).find(wrong), std::string::npos);
  }
  // Both outboxes are destroyed by now and their threads joined, so no more log lines can follow.
  const std::string text = testsupport::ReadFile(log_path);
  // Shows that the outboxes did write to this file; on an empty log the searches for secrets would
  // pass without proving anything.
  EXPECT_NE(text.find("канал email"), std::string::npos) << text;
  EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
  ::close(fd);
}

}  // namespace
}  // namespace notify
