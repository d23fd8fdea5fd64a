// The request/response log: thresholds, excerpts, masking, colours.
#include "http/echo_logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "http/testing/test_server.h"

namespace http {
namespace {

using testing::Client;
using testing::TestServer;

// A log file that an EchoLogger writes to, and a server using it.
class EchoLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/echo_logger_testXXXXXX";
    fd_ = mkstemp(path);
    path_ = path;
  }
  void TearDown() override {
    close(fd_);
    unlink(path_.c_str());
  }

  // A server with the log middleware at level, over routes that answer
  // with the size of the body they received (and the body's "password").
  std::unique_ptr<TestServer> Start(logger::Level level, bool colored = false) {
    logger::Logger log("Echo", level, {{fd_, colored}});
    return std::make_unique<TestServer>([log](Server& s) {
      s.Use(EchoLogger(log));
      Group& g = s.NewGroup("/api");
      g.Post(
          "/size", Sync([](Context& ctx) {
            std::optional<nlohmann::json> body;
            std::string password;
            if (!ctx.BindJson(&body) && body && body->is_object() && body->contains("password")) {
              password = (*body)["password"].get<std::string>();
            }
            ctx.Send(200, "text/plain", std::to_string(ctx.Body().size()) + " " + password);
            return common::Error();
          }));
      g.Post("/sleep/:ms", Sync([](Context& ctx) {
               std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(ctx.Param("ms"))));
               ctx.Send(200, "text/plain", "ok");
               return common::Error();
             }));
      g.Post("/missing", Sync([](Context& ctx) {
               ctx.Send(404, "application/json", R"({"code":"error.notFound"})");
               return common::Error();
             }));
    });
  }

  std::string Log() const {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  int fd_ = -1;
  std::string path_;
};

const std::map<std::string, std::string> kJson = {{"Content-Type", "application/json"}};

// A JSON object of exactly size bytes.
std::string JsonOfSize(size_t size) {
  std::string body = R"({"text":")";
  body += std::string(size - body.size() - 2, 'x');
  return body + "\"}";
}

TEST_F(EchoLoggerTest, BelowDebugLogsNothingAndLeavesTheBody) {
  auto server = Start(logger::Level::kInfo);
  std::string body = JsonOfSize(500);
  EXPECT_EQ(Client(server->port()).Send("POST", "/api/size", body, kJson).body, "500 ");
  server.reset();
  EXPECT_EQ(Log(), "");
}

TEST_F(EchoLoggerTest, ExcerptsAtDebugAndTrace) {
  struct Case {
    logger::Level level;
    std::string body, shown;
  } cases[] = {
      {logger::Level::kDebug, JsonOfSize(500), JsonOfSize(500).substr(0, 128) + "..."},
      {logger::Level::kDebug, JsonOfSize(128), JsonOfSize(128)},
      {logger::Level::kDebug, JsonOfSize(129), JsonOfSize(129).substr(0, 128) + "..."},
      {logger::Level::kDebug, "", ""},
      {logger::Level::kTrace, JsonOfSize(500), JsonOfSize(500)},
      {logger::Level::kTrace, JsonOfSize(4096), JsonOfSize(4096)},
      {logger::Level::kTrace, JsonOfSize(100000), JsonOfSize(100000).substr(0, 4096) + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.size());
    ASSERT_EQ(ftruncate(fd_, 0), 0);
    ASSERT_EQ(lseek(fd_, 0, SEEK_SET), 0);
    auto server = Start(c.level);
    EXPECT_EQ(Client(server->port()).Send("POST", "/api/size", c.body, kJson).body,
              std::to_string(c.body.size()) + " ");
    server.reset();
    std::string log = Log();
    EXPECT_NE(log.find(" - DEBUG - Echo     - Запрос path=/api/size request=" + c.shown + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" - DEBUG - Echo     - Ответ path=/api/size status=200 latency="),
              std::string::npos)
        << log;
  }
}

TEST_F(EchoLoggerTest, PasswordsAreMaskedInTheLogOnly) {
  auto server = Start(logger::Level::kTrace);
  std::string body =
      R"({"url":"http://cash.local","login":"admin","password":"s3cr\"et","store":1})";
  EXPECT_EQ(Client(server->port()).Send("POST", "/api/size", body, kJson).body,
            std::to_string(body.size()) + " s3cr\"et");
  server.reset();
  std::string log = Log();
  EXPECT_NE(
      log.find(R"(request={"url":"http://cash.local","login":"admin","password":"***","store":1})"),
      std::string::npos)
      << log;
  EXPECT_EQ(log.find("s3cr"), std::string::npos);
}

TEST(MaskPasswordsTest, Table) {
  struct Case {
    std::string body, masked;
  } cases[] = {
      {R"({"password":"x"})", R"({"password":"***"})"},
      {R"({ "password" : "a\\\"b" , "n":1})", R"({ "password" : "***" , "n":1})"},
      {R"({"password":12345})", R"({"password":"***"})"},
      {R"({"password": null })", R"({"password": "***" })"},
      {R"({"a":{"password":"x"},"password":"y"})", R"({"a":{"password":"***"},"password":"***"})"},
      {R"({"hint":"password","x":1})", R"({"hint":"password","x":1})"},
      {R"({"note":"say \"password\": no"})", R"({"note":"say \"password\": no"})"},
      // A cut or malformed body is still masked.
      {R"({"login":"a","password":"secr)", R"({"login":"a","password":"***")"},
      {R"({"password":)", R"({"password":)"},
      // The key is known by its decoded text.
      {R"({"pass\u0077ord":"x","\u0070assword" : 1,"pass\\u0077ord":2})",
       R"({"pass\u0077ord":"***","\u0070assword" : "***","pass\\u0077ord":2})"},
      {R"(["password", {"k":"password"}])", R"(["password", {"k":"password"}])"},
      // An address keeps its host, not the credentials before it.
      {R"({"address":"admin:secret@10.0.0.1:8080","user":"u"})",
       R"({"address":"***@10.0.0.1:8080","user":"u"})"},
      {R"({"address":"http://admin:secret@host/api"})", R"({"address":"http://***@host/api"})"},
      {R"({"mail":"user@example.com","path":"a/b:c@d"})",
       R"({"mail":"user@example.com","path":"a/b:c@d"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskPasswords(c.body), c.masked) << c.body;
}

TEST_F(EchoLoggerTest, StatusAndLatencyColours) {
  auto server = Start(logger::Level::kDebug, /*colored=*/true);
  Client client(server->port());
  client.Send("POST", "/api/sleep/0");
  client.Send("POST", "/api/sleep/30");
  client.Send("POST", "/api/sleep/600");
  client.Send("POST", "/api/missing");
  client.Send("POST", "/nowhere");
  server.reset();
  std::string log = Log();
  auto colored = [](const char* code, const std::string& text) {
    return std::string("\x1b[") + code + "m" + text + "\x1b[0m";
  };
  EXPECT_NE(
      log.find("Запрос path=" + colored("34", "/api/sleep/0") + " request=" + colored("30", "")),
      std::string::npos)
      << log;
  // Lines in order: fast 200, 30 ms, 600 ms, the API's 404, the framework's 404.
  std::vector<std::string> answers;
  for (size_t at = log.find("Ответ"); at != std::string::npos; at = log.find("Ответ", at + 1)) {
    answers.push_back(log.substr(at, log.find('\n', at) - at));
  }
  ASSERT_EQ(answers.size(), 5u) << log;
  EXPECT_NE(answers[0].find("status=" + colored("32", "200") + " latency=\x1b[35m"),
            std::string::npos);
  EXPECT_NE(answers[1].find("latency=\x1b[33m"), std::string::npos) << answers[1];
  EXPECT_NE(answers[2].find("latency=\x1b[31m"), std::string::npos) << answers[2];
  EXPECT_NE(answers[3].find("status=" + colored("31", "404")), std::string::npos) << answers[3];
  EXPECT_NE(
      answers[4].find("path=" + colored("34", "/nowhere") + " status=" + colored("31", "404")),
      std::string::npos)
      << answers[4];
}

}  // namespace
}  // namespace http
