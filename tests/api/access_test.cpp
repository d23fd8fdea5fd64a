// Access control against the real server with a users file: sign-in, the
// session cookie, HTTP Basic, roles, the sign-in limit, sign-out, and the
// server without a users file answering as before.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "server_process.h"

namespace {

using testsupport::HttpCall;
using testsupport::HttpResponse;
using testsupport::ServerOptions;
using testsupport::ServerProcess;
using testsupport::TempDir;

// The hash `scostat --hash-password` prints for password.
std::string HashWithTheCommand(const std::string& password) {
  // The command goes through a shell, so the password stands between single quotes and must not
  // hold one itself. printf gets it as an argument of %s, not as the format, so a percent sign in
  // it would arrive unchanged.
  const std::string command = "printf '%s\\n' '" + password + "' | '" +
                              testsupport::BinPath("scostat") + "' --hash-password";
  testsupport::CommandResult r = testsupport::RunCommand(command);
  // EXPECT and not ASSERT: a fatal assertion returns without a value and compiles only in a void
  // function.
  EXPECT_EQ(r.status, 0);
  while (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
  // The hash has to come back without a newline, because it is joined into a users file line that
  // brings its own.
  return r.output;
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file. A server started right after the call therefore reads the whole text. An existing file is
// replaced.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Turns "name:password" into a complete Authorization value. Only the pairs listed here are known;
// a test with another pair has to add its own line.
std::string BasicHeader(const std::string& name_password) {
  // "adm:admin-pw" and "vi:viewer-pw", base64.
  if (name_password == "adm:admin-pw") return "Basic YWRtOmFkbWluLXB3";
  if (name_password == "vi:viewer-pw") return "Basic dmk6dmlld2VyLXB3";
  if (name_password == "vi:wrong") return "Basic dmk6d3Jvbmc=";
  // The failure is recorded but does not leave the function, so a value is still returned. Given
  // that empty value, the route table below would send no Authorization header at all.
  ADD_FAILURE() << name_password;
  return {};
}

// The password hashes are made once for the suite, while each test has its own directory and
// starts its own server process. Failures counted against a name in one test therefore do not meet
// the server of the next.
class AccessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One user a line, as name:role:hash, after a line starting with "#" that the server has to
    // accept. Each hash costs a run of the command, which is why this is done per suite and not
    // per test.
    users_ = new std::string("# scostat users\nadm:admin:" + HashWithTheCommand("admin-pw") +
                             "\nvi:viewer:" + HashWithTheCommand("viewer-pw") + "\n");
  }
  static void TearDownTestSuite() { delete users_; }

  // A server with the users file (and more settings).
  std::unique_ptr<ServerProcess> Start(std::map<std::string, std::string> env = {}) {
    // The file has to be in place before the process starts: the server reads it at the start and
    // stops when it cannot.
    WriteFile(dir_.File("users"), *users_);
    // Set after the caller's settings have been taken over, so the path written above wins over
    // any USERS_FILE passed in env.
    env["USERS_FILE"] = dir_.File("users");
    return std::make_unique<ServerProcess>(ServerOptions{.env = env});
  }

  static HttpResponse Post(const ServerProcess& s, const std::string& target,
                           std::map<std::string, std::string> headers = {},
                           const std::string& body = "") {
    // The headers are a copy, so the caller's map stays as it was. A POST without a body goes out
    // without a Content-Type.
    if (!body.empty()) headers["Content-Type"] = "application/json";
    return HttpCall(s.http_address(), "POST", target, body, headers);
  }
  // A sign-in from the local address from (any of 127/8).
  static HttpResponse Login(const ServerProcess& s, const std::string& name,
                            const std::string& password, const std::string& from = "") {
    // The library does the JSON escaping, so any UTF-8 name or password can be passed. The status
    // is left to the caller, since many tests expect a refusal.
    return HttpCall(s.http_address(), "POST", "/api/login",
                    nlohmann::json{{"name", name}, {"password", password}}.dump(),
                    {{"Content-Type", "application/json"}}, from);
  }
  static std::string Code(const HttpResponse& r) {
    // An object without "code" gives an empty string. The body has to be a JSON object: value()
    // throws on anything else, including the discarded result of a failed parse.
    return nlohmann::json::parse(r.body, nullptr, false).value("code", "");
  }

  // Outlives the server, which is a local of the test body and is gone before the fixture's
  // members are destroyed.
  TempDir dir_;
  // Static because SetUpTestSuite runs before any fixture object exists. The tests only read it.
  static std::string* users_;
};
std::string* AccessTest::users_ = nullptr;

TEST_F(AccessTest, RoutesAnswerByCredentialsAndRole) {
  auto server = Start();
  struct Case {
    std::string target;
    std::string authorization;  // empty: none
    std::string body;
    int status;
    std::string code;  // of an error answer
  };
  const std::string store = R"({"name":"Магазин"})";
  const std::string import = R"({"url":"http://127.0.0.1:1","login":"a","password":"b"})";
  // The cases run in order against one server. They separate missing credentials from wrong ones:
  // no header and an unsupported scheme both give "required", a bad Basic password gives
  // "invalid". A path that no route takes is also answered 401, so a stranger cannot learn which
  // routes exist.
  const Case cases[] = {
      {"/api/cash/list", "", "", 401, "error.auth.required"},
      {"/api/stats", "", "", 401, "error.auth.required"},
      {"/api/no/such/route", "", "", 401, "error.auth.required"},
      {"/api/me", "", "", 401, "error.auth.required"},
      {"/api/cash/list", "Bearer abc", "", 401, "error.auth.required"},
      {"/api/cash/list", BasicHeader("vi:wrong"), "", 401, "error.auth.invalid"},
      {"/api/cash/list", BasicHeader("vi:viewer-pw"), "", 200, ""},
      {"/api/cash/state", BasicHeader("vi:viewer-pw"), "", 200, ""},
      {"/api/store/add", BasicHeader("vi:viewer-pw"), store, 403, "error.auth.forbidden"},
      {"/api/cash/add/multiple/cashserver", BasicHeader("vi:viewer-pw"), import, 403,
       "error.auth.forbidden"},
      {"/api/store/add", BasicHeader("adm:admin-pw"), store, 200, ""},
      {"/api/store/1/edit", BasicHeader("vi:viewer-pw"), store, 403, "error.auth.forbidden"},
      {"/api/store/1/remove", BasicHeader("vi:viewer-pw"), "", 403, "error.auth.forbidden"},
      {"/api/store/1/merge", BasicHeader("vi:viewer-pw"), R"({"into":2})", 403,
       "error.auth.forbidden"},
      {"/api/store/list", BasicHeader("vi:viewer-pw"), "", 200, ""},
  };
  // The table holds one wrong password for "vi", followed by right ones that must pass. A single
  // failure stays below the five after which the tests further down expect 429.
  for (const Case& c : cases) {
    std::map<std::string, std::string> headers;
    if (!c.authorization.empty()) headers["Authorization"] = c.authorization;
    const HttpResponse r = Post(*server, c.target, headers, c.body);
    EXPECT_EQ(r.status, c.status) << c.target << " " << c.authorization << ": " << r.body;
    // An empty code marks a case that is expected to succeed, where the body carries no error to
    // compare.
    if (!c.code.empty()) {
      EXPECT_EQ(Code(r), c.code) << c.target;
    }
  }
  // The operations routes and the console's files stay open.
  for (const char* target : {"/healthz", "/readyz", "/metrics", "/"}) {
    EXPECT_EQ(HttpCall(server->http_address(), "GET", target).status, 200) << target;
  }
  // The log holds neither passwords nor hashes.
  const std::string log = server->Log();
  // Read after all the requests, so both the successful and the refused sign-ins have had their
  // chance to be logged. "$y$" is the prefix of a yescrypt hash, so one search covers such hashes
  // whatever their salt.
  EXPECT_EQ(log.find("viewer-pw"), std::string::npos);
  EXPECT_EQ(log.find("$y$"), std::string::npos);
}

TEST_F(AccessTest, SignInGivesASessionCookieUntilSignOut) {
  auto server = Start();
  const HttpResponse bad = Login(*server, "vi", "wrong");
  EXPECT_EQ(bad.status, 401);
  EXPECT_EQ(Code(bad), "error.auth.invalid");
  EXPECT_EQ(bad.Header("Set-Cookie"), "");

  const HttpResponse ok = Login(*server, "vi", "viewer-pw");
  // Fatal, because the parse below would throw on a body that is not JSON.
  ASSERT_EQ(ok.status, 200) << ok.body;
  // Compared as a whole object: the order of the keys does not matter, but an extra or missing
  // field fails the test.
  const nlohmann::json viewer{{"enabled", true}, {"name", "vi"}, {"role", "viewer"}};
  EXPECT_EQ(nlohmann::json::parse(ok.body), viewer);
  const std::string set_cookie = ok.Header("Set-Cookie");
  // A browser sends back only name=value, so the attributes from the first ";" on are cut off.
  const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
  // "scostat_session=" has 16 characters, so the whole has to be 80. Only the length of the token
  // is checked, not its characters.
  ASSERT_EQ(cookie.size(), std::string("scostat_session=").size() + 64) << set_cookie;
  EXPECT_NE(set_cookie.find("; Path=/"), std::string::npos);
  EXPECT_NE(set_cookie.find("; HttpOnly"), std::string::npos);
  EXPECT_NE(set_cookie.find("; SameSite=Strict"), std::string::npos);
  EXPECT_EQ(set_cookie.find("Secure"), std::string::npos);

  // The foreign cookie in front shows that the session is looked up by name among several cookies.
  const HttpResponse me = Post(*server, "/api/me", {{"Cookie", "theme=dark; " + cookie}});
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(nlohmann::json::parse(me.body), viewer);
  EXPECT_EQ(Post(*server, "/api/cash/list", {{"Cookie", cookie}}).status, 200);
  // 403 and not 401: the session is recognised, and it is the viewer's role that is refused.
  EXPECT_EQ(Post(*server, "/api/store/add", {{"Cookie", cookie}}, R"({"name":"М"})").status, 403);
  // Another site's page cannot sign in through the browser.
  EXPECT_EQ(Code(Post(*server, "/api/login", {{"Origin", "http://evil.example"}},
                      R"({"name":"vi","password":"viewer-pw"})")),
            "error.crossSite");

  const HttpResponse out = Post(*server, "/api/logout", {{"Cookie", cookie}});
  EXPECT_EQ(out.status, 200);
  EXPECT_NE(out.Header("Set-Cookie").find("Max-Age=0"), std::string::npos);
  // The same cookie is sent again on purpose. Max-Age=0 only tells the browser to drop it; these
  // two calls show that the server itself has ended the session.
  EXPECT_EQ(Code(Post(*server, "/api/me", {{"Cookie", cookie}})), "error.auth.required");
  EXPECT_EQ(Code(Post(*server, "/api/cash/list", {{"Cookie", cookie}})), "error.auth.required");
}

TEST_F(AccessTest, RepeatedFailuresAreAnswered429EvenWithTheRightPassword) {
  auto server = Start();
  // Opened before the failures, so that the last check of the test has a session older than the
  // limit.
  const std::string admin_cookie = [&] {
    const std::string c = Login(*server, "adm", "admin-pw").Header("Set-Cookie");
    return c.substr(0, c.find(';'));
  }();
  // All five failures are still judged and answered 401; the limit first shows on the sixth
  // attempt.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Login(*server, "vi", "wrong").status, 401);

  const HttpResponse limited = Login(*server, "vi", "viewer-pw");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(Code(limited), "error.auth.tooManyAttempts");
  // stoi throws when the header is missing or does not start with a number, so this also checks
  // that a wait in digits is sent.
  EXPECT_GE(std::stoi(limited.Header("Retry-After")), 1);
  // The name is held back from this address for Basic too.
  EXPECT_EQ(
      Post(*server, "/api/cash/list", {{"Authorization", BasicHeader("vi:viewer-pw")}}).status,
      429);
  // Other names from the same address (behind a proxy: everyone) go on.
  EXPECT_EQ(Login(*server, "adm", "admin-pw").status, 200);
  EXPECT_EQ(
      Post(*server, "/api/cash/list", {{"Authorization", BasicHeader("adm:admin-pw")}}).status,
      200);
  // A session already open goes on.
  EXPECT_EQ(Post(*server, "/api/cash/list", {{"Cookie", admin_cookie}}).status, 200);
}

TEST_F(AccessTest, AGuesserElsewhereNeitherLocksTheOwnerOutNorGetsFreeGuesses) {
  auto server = Start();
  // Another loopback address lets one machine act as several clients that the server can tell
  // apart.
  const std::string guesser = "127.0.0.2";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Login(*server, "adm", "wrong", guesser).status, 401);
  // While the name is held back, further attempts keep getting 429 and never reach a verdict on
  // the password.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Login(*server, "adm", "wrong", guesser).status, 429);

  // The owner, from an address that has not failed, gets in, by the
  // console's sign-in and by Basic; the guesser stays held back, even
  // with the right password.
  EXPECT_EQ(Login(*server, "adm", "admin-pw").status, 200);
  EXPECT_EQ(HttpCall(server->http_address(), "POST", "/api/cash/list", "",
                     {{"Authorization", BasicHeader("adm:admin-pw")}})
                .status,
            200);
  EXPECT_EQ(Login(*server, "adm", "admin-pw", guesser).status, 429);

  // A second address of the guesser gets one guess while the name waits.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Login(*server, "vi", "wrong", guesser).status, 401);
  // The first guess from a new address is judged, hence 401, though the name already has five
  // failures from elsewhere. The second is held back even with the right password, while an
  // address without failures signs in at once.
  EXPECT_EQ(Login(*server, "vi", "wrong", "127.0.0.3").status, 401);
  const HttpResponse held = Login(*server, "vi", "viewer-pw", "127.0.0.3");
  EXPECT_EQ(held.status, 429);
  EXPECT_EQ(Code(held), "error.auth.tooManyAttempts");
  EXPECT_EQ(Login(*server, "vi", "viewer-pw", "127.0.0.4").status, 200);
}

// The attempts table keeps such names bounded (Attempts unit tests); here
// the server takes them and the owner still gets in.
TEST_F(AccessTest, FailedSignInsWithHugeNamesLeaveTheOwnerIn) {
  auto server = Start();
  // 4 << 20 is 4194304 bytes, so the 24 names below come to about 96 MiB. The number in front of
  // each makes them distinct.
  const std::string huge(4 << 20, 'n');
  for (int i = 0; i < 24; ++i) {
    // i % 8 + 1 runs from 1 to 8, so each address fails three times. That is below the limit of
    // five, and every attempt is answered 401 rather than 429.
    const std::string from = "127.0.1." + std::to_string(i % 8 + 1);
    EXPECT_EQ(Login(*server, std::to_string(i) + huge, "x", from).status, 401) << i;
  }
  EXPECT_EQ(Login(*server, "vi", "viewer-pw").status, 200);
}

TEST_F(AccessTest, SecureCookieSettingMarksTheCookie) {
  auto server = Start({{"SESSION_COOKIE_SECURE", "1"}});
  const HttpResponse ok = Login(*server, "adm", "admin-pw");
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(nlohmann::json::parse(ok.body)["role"], "admin");
  EXPECT_NE(ok.Header("Set-Cookie").find("; Secure"), std::string::npos);
}

TEST_F(AccessTest, AMalformedOrMissingUsersFileStopsTheStart) {
  struct Case {
    std::string file_text;  // none: the file does not exist
    std::string message;
  };
  const Case cases[] = {
      {"adm:admin:" + HashWithTheCommand("x") + "\nvi:reader:$y$j9T$abc",
       "строка 2: роль должна быть viewer или admin"},
      {"adm:admin:secret", "строка 1: хеш пароля не распознан"},
      {"", "Не удалось прочитать файл пользователей"},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so the case of the missing file cannot find the file of an
    // earlier one.
    TempDir dir;
    if (!c.file_text.empty()) WriteFile(dir.File("users"), c.file_text);
    // The process is expected to end and not to become ready, so the constructor must not wait for
    // readiness.
    ServerProcess server(
        ServerOptions{.env = {{"USERS_FILE", dir.File("users")}}, .wait_ready = false});
    // The expected result is 0 although the start is refused, so the reason has to be taken from
    // the log.
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_NE(server.Log().find(c.message), std::string::npos) << server.Log();
    // The users file is checked before the HTTP server starts: with a bad one the routes are not
    // served even for a moment.
    EXPECT_EQ(server.Log().find("Запуск http сервера"), std::string::npos);
  }
}

TEST(AccessOff, WithoutAUsersFileEveryRouteIsOpenAndTheSignInRoutesDoNotExist) {
  // Having no users file configured is a valid setup, unlike a configured path that cannot be
  // read, which stops the start.
  ServerProcess server(ServerOptions{.env = {{"USERS_FILE", testsupport::kUnset}}});
  const std::string& address = server.http_address();
  EXPECT_EQ(testsupport::PostJson(address, "/api/cash/list").status, 200);
  EXPECT_EQ(testsupport::PostJson(address, "/api/store/add", R"({"name":"М"})").status, 200);
  const HttpResponse me = testsupport::PostJson(address, "/api/me");
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.body, R"({"enabled":false})");
  // Answered as any path below /api that no route takes.
  const HttpResponse unknown = testsupport::PostJson(address, "/api/no/such/route");
  // Compared with the answer for an unknown path instead of fixed values, so the test holds
  // whatever that answer is.
  for (const char* target : {"/api/login", "/api/logout"}) {
    const HttpResponse r = testsupport::PostJson(address, target);
    EXPECT_EQ(r.status, unknown.status) << target;
    EXPECT_EQ(r.body, unknown.body) << target;
  }
  EXPECT_NE(server.Log().find("Контроль доступа: выключен"), std::string::npos);
}

}  // namespace
