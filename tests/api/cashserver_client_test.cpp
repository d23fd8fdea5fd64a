// One call to the cash server, against a fake one on loopback: what it
// sends, and how every kind of answer (or its absence) is reported.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "api/cashserver.h"
#include "api/types.h"
#include "fake_cash_server.h"

namespace api {
namespace {

using apitest::CashServerReply;
using apitest::FakeCashServer;
using apitest::kCashListPath;
using std::chrono::milliseconds;

// Two time limits and a size limit in bytes, small enough for the silent server and the oversized
// answer below to run into them quickly.
const cashServerLimits kShortLimits{milliseconds(1000), milliseconds(1500), 1024};

// The error's answer, or "ok".
std::string codeOf(const common::Error& err) {
  // An error of another type comes back with its message, so a failed comparison shows what really
  // arrived.
  if (err.ok()) return "ok";
  const errorResponse* r = err.As<errorResponse>();
  return r ? r->Code : "not an errorResponse: " + err.Message();
}

common::Error call(const std::string& url, std::vector<csCash>* out,
                   const cashServerLimits& limits = kShortLimits) {
  // The decoder fills *out while the call runs, so out has to stay valid until it returns. An
  // error from ReadJson becomes the error of the call: the table below expects "network" for a
  // list of the wrong shape.
  return restPostJson(
      url, authorizationBasic("кассир", "secret"), kCashServerCashListBody,
      [out](const nlohmann::json& j) { return ReadJson(j, out); }, limits);
}

// A port on which nothing listens.
int closedPort() {
  // Binding to port 0, left by the zeroed address, makes the system choose a free port, which
  // getsockname then reads back. The socket never listens and is closed before the return, so a
  // connection to the port is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Passed to getsockname as well, which reads it as the size of the buffer and writes the real
  // length back.
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // sin_port is in network byte order.
  return ntohs(addr.sin_port);
}

TEST(RestPostJson, SendsThePostWithItsHeadersAndDecodesTheList) {
  FakeCashServer server;
  ASSERT_TRUE(server.listening());
  // The reply is registered by path alone, while the request also carries a query; the recorded
  // target further down has both. The "/base" prefix shows that a path in the URL is kept in front
  // of the API's own.
  server.Reply("/base/CSrest/rest/v2/cashes/find",
               {200, "OK", R"([{"id":"1","name":"К1","parentId":"s1","ip":"10.0.0.1"}])"});
  std::vector<csCash> cashes;
  ASSERT_EQ(codeOf(call("http://" + server.address() + "/base" + kCashServerCashListPath, &cashes)),
            "ok");
  // Fatal, since the next line indexes the list.
  ASSERT_EQ(cashes.size(), 1u);
  EXPECT_EQ(cashes[0].Name, "К1");

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/base/CSrest/rest/v2/cashes/find?converterType=PLAIN");
  EXPECT_EQ(r.body, R"({"filter":{"type":{"objectType":"STRING","values":["SST"]}}})");
  EXPECT_EQ(r.headers.at("content-type"), "application/json; charset=UTF-8");
  EXPECT_EQ(r.headers.at("accept"), "application/json; charset=UTF-8");
  // The name is not ASCII: its UTF-8 bytes are what gets encoded.
  EXPECT_EQ(r.headers.at("authorization"), "Basic " + base64Encode("кассир:secret"));
  EXPECT_EQ(r.headers.at("host"), server.address());
  // With "Expect: 100-continue" a client may hold the body back until the server agrees, which
  // costs a delay when the server does not know the header.
  EXPECT_EQ(r.headers.count("expect"), 0u);
}

// Only a cash server's own answers are told apart: whatever else answers
// looks like no answer at all, and no answer repeats what was sent.
TEST(RestPostJson, AnswersMapToErrors) {
  // The body decides, not the HTTP status: a 401 naming AccessDeniedException becomes 403, an
  // empty 401 becomes 400 "network". The message of the cash server is never passed on. The
  // oversized case is valid JSON, an empty list padded to 2002 bytes, so only the limit of 1024
  // can refuse it.
  const struct {
    const char* name;
    CashServerReply reply;
    int status;
    const char* code;
    const char* message;
  } cases[] = {
      {"access denied",
       {401, "Unauthorized",
        R"({"errorCode":401,"errorClassName":"AccessDeniedException","url":"/x","message":"no"})"},
       403,
       "error.cashserver.accessDenied",
       "Пользователь не существует или недостаточно прав"},
      {"another error class",
       {500, "Internal Server Error",
        R"({"errorCode":500,"errorClassName":"NullPointerException","message":"Сбой базы"})"},
       500,
       "error.cashserver.internal",
       "Кассовый сервер сообщил о внутренней ошибке"},
      {"error without a csError body",
       {401, "Unauthorized", ""},
       400,
       "error.cashserver.network",
       "Не удалось подключиться к кассовому серверу"},
      {"another service's JSON error",
       {404, "Not Found", R"({"code":"error.notFound","message":"Нет такой страницы"})"},
       400,
       "error.cashserver.network",
       "Не удалось подключиться к кассовому серверу"},
      {"error with html",
       {503, "Service Unavailable", "<html></html>"},
       400,
       "error.cashserver.network",
       "Не удалось подключиться к кассовому серверу"},
      {"redirect is not followed",
       {302, "Found", ""},
       400,
       "error.cashserver.network",
       "Не удалось подключиться к кассовому серверу"},
      {"200 that is not JSON",
       {200, "OK", "<html>login</html>"},
       400,
       "error.cashserver.network",
       "Не удалось подключиться к кассовому серверу"},
      {"200 with an object for a list",
       {200, "OK", R"({"id":"1"})"},
       400,
       "error.cashserver.network",
       "Не удалось подключиться к кассовому серверу"},
      {"200 with a wrong value type",
       {200, "OK", R"([{"id":1}])"},
       400,
       "error.cashserver.network",
       "Не удалось подключиться к кассовому серверу"},
      {"200 empty",
       {200, "OK", ""},
       400,
       "error.cashserver.network",
       "Не удалось подключиться к кассовому серверу"},
      {"answer above the size limit",
       {200, "OK", "[" + std::string(2000, ' ') + "]"},
       400,
       "error.cashserver.network",
       "Не удалось подключиться к кассовому серверу"},
  };
  // Each case gets its own fake server, so no reply is left over from the case before.
  for (const auto& c : cases) {
    FakeCashServer server;
    server.Reply(kCashListPath, c.reply);
    std::vector<csCash> cashes;
    common::Error err = call("http://" + server.address() + kCashServerCashListPath, &cashes);
    const errorResponse* r = err.As<errorResponse>();
    // Fatal because r is dereferenced below; the cases after a failing one are then not run.
    ASSERT_NE(r, nullptr) << c.name;
    EXPECT_EQ(r->Status, c.status) << c.name;
    EXPECT_EQ(r->Code, c.code) << c.name;
    EXPECT_EQ(r->Text, c.message) << c.name;
  }
}

TEST(RestPostJson, NullListIsEmpty) {
  FakeCashServer server;
  server.Reply(kCashListPath, {200, "OK", "null"});
  // Starts with one element, so the test shows that null clears the list and does not just leave
  // it alone.
  std::vector<csCash> cashes{csCash{}};
  EXPECT_EQ(codeOf(call("http://" + server.address() + kCashServerCashListPath, &cashes)), "ok");
  EXPECT_TRUE(cashes.empty());
}

TEST(RestPostJson, UnreachableAndBadUrls) {
  std::vector<csCash> cashes;
  // A well-formed URL that nobody answers is a network error; the malformed ones below must be
  // told apart from it as "url".
  const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort());
  EXPECT_EQ(codeOf(call(closed + kCashServerCashListPath, &cashes)), "error.cashserver.network");
  // In turn: a space in the host, a second colon, a port above 65535, an empty host, and a line
  // break that could otherwise end up in the request's header.
  for (const char* url : {"http://a b:8080/x", "http://srv:abc:8080/x", "http://srv:99999/x",
                          "http://:8080/x", "http://srv\n:8080/x"}) {
    EXPECT_EQ(codeOf(call(url, &cashes)), "error.cashserver.url") << url;
  }
}

TEST(RestPostJson, ServerThatNeverAnswersHitsTheTimeLimit) {
  FakeCashServer server;
  CashServerReply silent;
  // The fake takes the request and stays silent, so neither a refused connection nor a closed one
  // can end the call early.
  silent.never_answer = true;
  server.Reply(kCashListPath, silent);
  std::vector<csCash> cashes;
  // The request arrived and the connection stays open: only the limit ends the call.
  EXPECT_EQ(codeOf(call("http://" + server.address() + kCashServerCashListPath, &cashes)),
            "error.cashserver.network");
  // Exactly one request: a call that timed out is not repeated.
  EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
}  // namespace api
