// The import of terminals from the cash server, end to end: the real server
// calls a fake cash server on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "api_client.h"
#include "fake_cash_server.h"
#include "server_process.h"

namespace apitest {
namespace {

using testsupport::ServerOptions;
using testsupport::ServerProcess;

// Searched for in the server's log, so it has to be a string that no ordinary log line contains.
constexpr const char* kPassword = "s3cr3t";
constexpr const char* kBasic = "Basic dXNlcjpzM2NyM3Q=";  // user:s3cr3t
constexpr const char* kCashListTarget = "/CSrest/rest/v2/cashes/find?converterType=PLAIN";
constexpr const char* kStoreListTarget = "/CSrest/rest/v2/shops/findFieldMap?field=name";
constexpr const char* kCashListBody =
    R"({"filter":{"type":{"objectType":"STRING","values":["SST"]}}})";

// One entry of the terminal list as the cash server sends it. The type is the one the request
// filters by.
Json cash(const std::string& id, const std::string& name, const std::string& parent,
          const std::string& ip) {
  return {{"id", id}, {"name", name}, {"parentId", parent}, {"ip", ip}, {"type", "SST"}};
}

// Each test runs its own server and its own fake cash server, so the catalogue starts empty and
// the recorded requests belong to that test alone.
class CashServerImport : public ::testing::Test {
 protected:
  static ServerOptions traceOptions() {
    ServerOptions options;
    // The lines about outgoing requests are logged at TRACE; at a higher level the log checks
    // would find nothing.
    options.env["LOG_LEVEL"] = "trace";
    return options;
  }

  void SetUp() override {
    // Fatal failures in SetUp keep the test body from running against servers that did not come
    // up.
    ASSERT_TRUE(fake_.listening());
    ASSERT_TRUE(server_.WaitHttpReady()) << server_.Log();
  }

  // Sets both answers for the calls that follow. A test may call it again between two imports to
  // change what the cash server reports.
  void lists(const Json& cashes, const Json& shops) {
    fake_.Reply(kCashListPath, {200, "OK", cashes.dump()});
    fake_.Reply(kStoreListPath, {200, "OK", shops.dump()});
  }

  Answer import(const std::string& address) {
    Json body = {{"address", address}, {"user", "user"}, {"password", kPassword}};
    return Post(server_, "/api/cash/add/multiple/cashserver", body.dump());
  }
  Answer import() { return import(fake_.address()); }

  // Read back through the API, so it shows what was stored and not what the import claimed.
  Json catalogue() { return Post(server_, "/api/cash/list").json["list"]; }

  // Declared before server_ and so destroyed after it: the real server is gone before the fake one
  // it calls.
  FakeCashServer fake_;
  ServerProcess server_{traceOptions()};
};

TEST_F(CashServerImport, AsksBothListsWithCredentialsAndStoresTheTerminals) {
  lists(Json::array({cash("c1", "Касса 1", "s1", "10.0.0.1")}),
        Json::array({{{"key", "s1"}, {"value", "Магазин 1"}}}));
  Answer a = import(fake_.address());
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.content_type, "application/json; charset=UTF-8");
  // Json keeps the order of the keys, so this checks the order of the fields as well as their
  // names.
  EXPECT_EQ(Keys(a.json), (std::vector<std::string>{"cashs", "errors"}));
  ASSERT_EQ(a.json["cashs"].size(), 1u);
  EXPECT_EQ(Keys(a.json["cashs"][0]),
            (std::vector<std::string>{"id", "name", "storeid", "address", "store"}));
  EXPECT_EQ(a.json["cashs"][0]["name"], "Касса 1");
  EXPECT_EQ(a.json["cashs"][0]["store"], "Магазин 1");
  EXPECT_EQ(a.json["errors"], Json::array());
  EXPECT_EQ(catalogue(), a.json["cashs"]);

  const std::vector<CashServerRequest> requests = fake_.Requests();
  // One call for the terminals, then one for the shops, in this order. The failure cases below
  // rely on it when they count calls.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, kCashListTarget);
  EXPECT_EQ(requests[0].body, kCashListBody);
  EXPECT_EQ(requests[1].target, kStoreListTarget);
  EXPECT_EQ(requests[1].body, "{}");
  for (const CashServerRequest& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.headers.at("content-type"), "application/json; charset=UTF-8");
    EXPECT_EQ(r.headers.at("accept"), "application/json; charset=UTF-8");
    EXPECT_EQ(r.headers.at("authorization"), kBasic);
  }

  const std::string log = server_.Log();
  EXPECT_NE(log.find(ApiLine("TRACE", "POST запрос http://" + fake_.address() + kCashListTarget)),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(kPassword), std::string::npos) << "the password is never logged";
  // The base64 is searched without its final "=", so a copy logged without padding would be found
  // too.
  EXPECT_EQ(log.find("dXNlcjpzM2NyM3Q"), std::string::npos) << "nor the credentials";
}

TEST_F(CashServerImport, ABareHostIsCalledOnPort8080) {
  // The port is fixed, because the default port is what is tested. It may be in use on the
  // machine, and then the test is skipped rather than failed.
  FakeCashServer on8080(8080);
  if (!on8080.listening()) GTEST_SKIP() << "port 8080 is taken on this machine";
  on8080.Reply(kCashListPath, {200, "OK", "[]"});
  on8080.Reply(kStoreListPath, {200, "OK", "[]"});
  Answer a = import("127.0.0.1");
  EXPECT_EQ(a.status, 200) << a.body;
  const std::vector<CashServerRequest> requests = on8080.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, kCashListTarget);
  // The port added by default is also part of the Host header.
  EXPECT_EQ(requests[0].headers.at("host"), "127.0.0.1:8080");
}

TEST_F(CashServerImport, AnEmptyListAnswersEmptyArrays) {
  lists(Json::array(), Json::array());
  Answer a = import();
  EXPECT_EQ(a.status, 200);
  // The raw text is compared: both lists have to be present as [] and not as null or left out.
  EXPECT_EQ(a.body, R"({"cashs":[],"errors":[]})");
}

TEST_F(CashServerImport, FailuresOfTheCallsStoreNothing) {
  const Json good = Json::array({cash("c1", "Касса 1", "s1", "10.0.0.1")});
  // calls is the number of requests the fake must have seen. When the terminal list fails the shop
  // list is not asked for, so those cases leave storeList at its default and expect 1.
  const struct {
    const char* name;
    CashServerReply cashList;
    CashServerReply storeList;
    int status;
    const char* code;
    const char* message;
    size_t calls;
  } cases[] = {
      {"access denied",
       {401, "Unauthorized",
        R"({"errorCode":401,"errorClassName":"AccessDeniedException","url":"/x","message":"x"})"},
       {},
       403,
       "error.cashserver.accessDenied",
       "Пользователь не существует или недостаточно прав",
       1},
      {"another error class",
       {500, "Internal Server Error",
        R"({"errorCode":500,"errorClassName":"IllegalStateException","message":"Сервис недоступен"})"},
       {},
       500,
       "error.cashserver.internal",
       "Кассовый сервер сообщил о внутренней ошибке",
       1},
      {"terminal list that is not JSON",
       {200, "OK", "<html>вход</html>"},
       {},
       400,
       "error.cashserver.network",
       "Не удалось подключиться к кассовому серверу",
       1},
      {"shop list that is not a list",
       {200, "OK", good.dump()},
       {200, "OK", R"({"s1":"М"})"},
       400,
       "error.cashserver.network",
       "Не удалось подключиться к кассовому серверу",
       2},
      {"shop list refused",
       {200, "OK", good.dump()},
       {403, "Forbidden", R"({"errorClassName":"AccessDeniedException"})"},
       403,
       "error.cashserver.accessDenied",
       "Пользователь не существует или недостаточно прав",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCashServer fake;
    fake.Reply(kCashListPath, c.cashList);
    fake.Reply(kStoreListPath, c.storeList);
    Answer a = import(fake.address());
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(a.json["code"], c.code);
    EXPECT_EQ(a.json["message"], c.message);
    EXPECT_EQ(fake.Requests().size(), c.calls);
    // One real server serves all the cases, so this also shows that nothing piled up from the
    // earlier ones. It matters most where the terminal list was good and only the shop list
    // failed.
    EXPECT_EQ(catalogue(), Json::array());
  }
  // The log keeps the status the cash server really gave, 401, while the caller was answered 403.
  EXPECT_NE(server_.Log().find(ApiLine("ERROR", "POST ответ: 401 Unauthorized")),
            std::string::npos);
}

TEST_F(CashServerImport, UnreachableOrUnusableAddresses) {
  int closed = 0;
  {
    // The fake takes a free port and gives it up at the end of the block, which leaves a port
    // where nothing listens.
    FakeCashServer gone;
    closed = gone.port();
  }
  // A closed port, another HTTP service (this server itself), a page that
  // is no cash server's answer and https to a server without TLS alike,
  // with nothing of what was sent.
  FakeCashServer page;
  page.Reply(kCashListPath, {200, "OK", "<html>Вход в систему</html>"});
  // Four different causes have to give one and the same body, so the answer does not reveal what
  // stands at an address.
  for (const std::string& address :
       {"127.0.0.1:" + std::to_string(closed), server_.http_address(), page.address(),
        "https://" + fake_.address()}) {
    SCOPED_TRACE(address);
    Answer refused = import(address);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(
        refused.body,
        R"({"code":"error.cashserver.network","message":"Не удалось подключиться к кассовому серверу"})");
  }
  // The page was really asked, and only once: its answer to the terminal list ended the import
  // before the shop list.
  EXPECT_EQ(page.Requests().size(), 1u);

  const std::string port = std::to_string(fake_.port());
  // Only a host with an optional port is accepted. Refused are a path, a query, a fragment, user
  // data, a scheme other than http and https, an empty host or port, ports outside 1 to 65535, a
  // second port, broken IPv6 brackets and spaces.
  for (const std::string& address : {
           std::string("cash server"),
           "127.0.0.1:" + port + "/api/login?",
           "127.0.0.1:" + port + "/base",
           "127.0.0.1:" + port + "?a=1",
           "127.0.0.1:" + port + "#x",
           "user:pw@127.0.0.1:" + port,
           "ftp://127.0.0.1:" + port,
           std::string("http://"),
           std::string("127.0.0.1:"),
           std::string("127.0.0.1:0"),
           std::string("127.0.0.1:65536"),
           std::string("127.0.0.1:80:80"),
           std::string("[::1"),
           std::string("[::1]x"),
           " 127.0.0.1:" + port,
       }) {
    SCOPED_TRACE(address);
    Answer bad = import(address);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json["code"], "error.cashserver.url");
    EXPECT_EQ(bad.json["message"], "Неверный адрес кассового сервера");
  }
  // Holds for the refused addresses, several of which point at this very fake, and also for the
  // https attempt above, which never became an HTTP request.
  EXPECT_TRUE(fake_.Requests().empty());

  // A host and port, with or without "http://" and a final "/".
  lists(Json::array(), Json::array());
  // The scheme is matched without regard to case, and a single final "/" does not count as a path.
  for (const std::string& address :
       {"127.0.0.1:" + port, "http://127.0.0.1:" + port + "/", "HTTP://localhost:" + port}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(import(address).status, 200);
  }
  // Three imports with two calls each.
  EXPECT_EQ(fake_.Requests().size(), 6u);
}

TEST_F(CashServerImport, ImportsWaitingForTheCashServerHoldNoOtherRequest) {
  // The last value makes the fake take the request and never answer.
  fake_.Reply(kCashListPath, {200, "OK", "", true});
  std::vector<std::future<Answer>> imports;
  for (int i = 0; i < 2; ++i) {
    // launch::async gives each import its own thread at once. With the default policy it could be
    // put off until get(), and the wait below would see no request.
    imports.push_back(std::async(std::launch::async, [this] { return import(); }));
  }
  // Waits up to 1000 times 10 ms, about ten seconds, and goes on as soon as both requests have
  // arrived. Checking the list earlier would prove nothing, as the imports might not be waiting
  // yet.
  for (int i = 0; i < 1000 && fake_.Requests().size() < imports.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(fake_.Requests().size(), imports.size()) << "both imports wait for the cash server";

  Answer list = Post(server_, "/api/cash/list");
  EXPECT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(list.json["list"], Json::array());
  for (auto& waiting : imports) {
    // A wait of zero seconds only asks for the state: timeout means that the import is still
    // running.
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the list answered before the imports";
  }

  // Stopping the server cuts the imports that still wait.
  server_.Signal(SIGTERM);
  // Status 0 stands for no HTTP answer at all. get() also waits for each thread, so none of them
  // still uses the fixture when the test ends.
  for (auto& waiting : imports) EXPECT_EQ(waiting.get().status, 0);
}

TEST_F(CashServerImport, SecretsInTheBodyOrTheAddressStayOutOfTheLog) {
  lists(Json::array(), Json::array());
  // The key written with an escape is still the password: used, not logged.
  const std::string escapedKey = R"({"address":")" + fake_.address() +
                                 R"(","user":"user","pass\u0077ord":")" + kPassword + R"("})";
  Answer a = Post(server_, "/api/cash/add/multiple/cashserver", escapedKey);
  EXPECT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(fake_.Requests().size(), 2u);
  // The credentials arrived, so the escaped key was decoded and its value used.
  EXPECT_EQ(fake_.Requests()[0].headers.at("authorization"), kBasic);

  int closed = 0;
  {
    FakeCashServer gone;
    closed = gone.port();
  }
  // Refused as an address before any call. The password in it must stay out of the log all the
  // same.
  Answer withUser = import("admin:topsecret@127.0.0.1:" + std::to_string(closed));
  EXPECT_EQ(withUser.json["code"], "error.cashserver.url");
  Answer refused = import("127.0.0.1:" + std::to_string(closed));
  EXPECT_EQ(refused.json["code"], "error.cashserver.network");

  const std::string log = server_.Log();
  // An address without user data is still logged in full, so a failed call can be traced.
  EXPECT_NE(log.find(ApiLine("TRACE", "POST запрос http://127.0.0.1:" + std::to_string(closed) +
                                          kCashListTarget)),
            std::string::npos)
      << log;
  // The key appears as it was sent and only its value is masked, so the masking has to recognise
  // the escaped spelling too.
  EXPECT_NE(log.find(R"(pass\u0077ord":"***")"), std::string::npos) << log;
  EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
  EXPECT_EQ(log.find("topsecret"), std::string::npos) << log;
}

TEST_F(CashServerImport, StoreNamesFromTheShopList) {
  // Each terminal stands for one case: c1 and c3 share shop s1, whose name "12" is refused, c2
  // points at s3, which the shop list lacks, and s2 of c4 is listed twice with different names.
  lists(Json::array(
            {cash("c1", "Касса 1", "s1", "10.0.0.1"), cash("c2", "Касса 2", "s3", "10.0.0.2"),
             cash("c3", "Касса 3", "s1", "10.0.0.3"), cash("c4", "Касса 4", "s2", "10.0.0.4")}),
        Json::array({{{"key", "s1"}, {"value", "12"}},
                     {{"key", "s2"}, {"value", "Старое имя"}},
                     {{"key", "s2"}, {"value", "Магазин 2"}}}));
  Answer a = import();
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(a.json["cashs"].size(), 4u);
  EXPECT_EQ(a.json["cashs"][0]["store"], "s1") << "a refused shop name gives way to its id";
  EXPECT_EQ(a.json["cashs"][1]["store"], "s3") << "a missing shop is named by the parent id";
  EXPECT_EQ(a.json["cashs"][2]["store"], "s1");
  EXPECT_EQ(a.json["cashs"][3]["store"], "Магазин 2") << "the later entry of an id wins";
  // c1 and c3 both need the store of s1, yet the warning comes once: the shop is settled once, not
  // for each terminal.
  EXPECT_EQ(
      Count(server_.Log(),
            ApiLine("WARN",
                    "Невозможно создать магазин \"12\". Будет использовано имя \"s1\"")),
      1u);
}

TEST_F(CashServerImport, ABadTerminalIsReportedOnceAndTheOthersAreStored) {
  lists(Json::array({cash("c1", "Касса 1", "s1", "10.0.0.1"),
                     cash("c2", "Касса 2", "s1", "10.0.0.256"),
                     cash("c3", "Касса 3", "s1", "10.0.0.3")}),
        Json::array({{{"key", "s1"}, {"value", "Магазин 1"}}}));
  Answer a = import();
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(a.json["cashs"].size(), 2u);
  EXPECT_EQ(a.json["cashs"][0]["name"], "Касса 1");
  EXPECT_EQ(a.json["cashs"][1]["name"], "Касса 3");
  // The entry is given back with the four fields the import reads; the type that was sent is not
  // among them.
  EXPECT_EQ(a.json["errors"], Json::parse(R"([{"cash":{"id":"c2","name":"Касса 2","parentId":"s1",
                "ip":"10.0.0.256"},"error":{"code":"error.cash.rule.address",
                "message":"Неверный формат адреса кассы"}}])"));
  // Tried in both passes, logged once.
  EXPECT_EQ(Count(server_.Log(), ApiLine("ERROR", "Неверный формат адреса кассы")), 1u);
}

TEST_F(CashServerImport, ATerminalTakesTheAddressAnotherLeavesInTheSameList) {
  lists(Json::array({cash("a", "Касса А", "s1", "10.0.0.1")}),
        Json::array({{{"key", "s1"}, {"value", "Магазин 1"}}}));
  ASSERT_EQ(import().status, 200);

  lists(
      Json::array({cash("b", "Касса Б", "s1", "10.0.0.1"), cash("a", "Касса А", "s1", "10.0.0.2")}),
      Json::array({{{"key", "s1"}, {"value", "Магазин 1"}}}));
  Answer a = import();
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(a.json["cashs"].size(), 2u);
  EXPECT_EQ(a.json["cashs"][0]["name"], "Касса А");
  EXPECT_EQ(a.json["cashs"][0]["address"], "10.0.0.2");
  EXPECT_EQ(a.json["cashs"][1]["name"], "Касса Б");
  EXPECT_EQ(a.json["cashs"][1]["address"], "10.0.0.1");
  EXPECT_EQ(a.json["errors"], Json::array());
  // Still two terminals: "a" was found by its id and changed, not added a second time.
  EXPECT_EQ(catalogue().size(), 2u);
}

TEST_F(CashServerImport, ARepeatedImportChangesNothing) {
  lists(Json::array(
            {cash("c1", "Касса 1", "s1", "10.0.0.1"), cash("c2", "Касса 2", "s2", "10.0.0.2")}),
        Json::array(
            {{{"key", "s1"}, {"value", "Магазин 1"}}, {{"key", "s2"}, {"value", "Магазин 2"}}}));
  Answer first = import();
  ASSERT_EQ(first.status, 200) << first.body;
  const Json before = catalogue();
  const Json stores = Post(server_, "/api/store/list").json;
  Answer second = import();
  // Equal text means equal ids too: the second import found the stored terminals instead of
  // creating them anew.
  EXPECT_EQ(second.body, first.body);
  EXPECT_EQ(catalogue(), before);
  // The stores are compared as well, since an import that did not recognise them would add them
  // again.
  EXPECT_EQ(Post(server_, "/api/store/list").json, stores);
}

// The import binds a store added by hand to its shop, then renames it with
// the shop: the zone and hours set on the store stay.
TEST_F(CashServerImport, AStoresZoneAndHoursSurviveTheImport) {
  // Seven entries for the week, of which only the first has opening hours. The text is parsed
  // once, so the same value is sent and later compared.
  const Json hours = Json::parse(
      R"({"week":[{"open":"08:00","close":"22:00"},null,null,null,null,null,null],)"
      R"("exceptions":[]})");
  Answer added = Post(server_, "/api/store/add",
                      Json{{"name", "Магазин 1"}, {"zone", "Europe/Moscow"}, {"hours", hours}}
                          .dump());
  ASSERT_EQ(added.status, 200) << added.body;
  // The conversion to int64_t picks the integer overload of to_string, so the path gets plain
  // digits.
  const std::string path = "/api/store/" + std::to_string(int64_t(added.json["id"]));

  // In the first round the shop has the name of the store added by hand and is matched by it. In
  // the second the name differs, so only the link made in the first round can lead to the same
  // store.
  for (const char* shop : {"Магазин 1", "Магазин 1 (переименован)"}) {
    SCOPED_TRACE(shop);
    lists(Json::array({cash("c1", "Касса 1", "s1", "10.0.0.1")}),
          Json::array({{{"key", "s1"}, {"value", shop}}}));
    Answer a = import();
    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_EQ(a.json["cashs"].size(), 1u) << a.body;
    // The id stays that of the store added by hand, in both rounds; a new store would have another
    // id and neither zone nor hours.
    EXPECT_EQ(a.json["cashs"][0]["storeid"], added.json["id"]);
    const Json store = Post(server_, path).json;
    EXPECT_EQ(store["name"], shop);
    EXPECT_EQ(store["zone"], "Europe/Moscow");
    EXPECT_EQ(store["hours"], hours);
  }
}

TEST_F(CashServerImport, EntriesWithoutDataNeitherStopTheImportNorTheServer) {
  // The one complete terminal, c1, stands between the broken entries. Around it are a null, an
  // entry without an id, one without a shop and one without an address; the shop list has a null
  // and an entry without a key.
  lists(Json::parse(R"([null, {"name":"Без id","parentId":"s1","ip":"10.0.0.9"},
      {"id":"c3","name":"Без магазина","ip":"10.0.0.3"},
      {"id":"c1","name":"Касса 1","parentId":"s1","ip":"10.0.0.1"},
      {"id":"c2","name":"Касса 2","parentId":"s1"}])"),
        Json::parse(R"([null, {"value":"Без id"}, {"key":"s1","value":"Магазин 1"}])"));
  Answer a = import();
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(a.json["cashs"].size(), 1u);
  EXPECT_EQ(a.json["cashs"][0]["name"], "Касса 1");
  EXPECT_EQ(a.json["cashs"][0]["store"], "Магазин 1");
  // Without an id or a shop the entry cannot be kept track of; without an
  // address it breaks the catalogue's rule like any bad address.
  std::vector<std::string> codes;
  // Taken in the order of the answer, so the comparison checks which entry got which code and not
  // just how many failed.
  for (const Json& e : a.json["errors"]) codes.push_back(e["error"]["code"]);
  EXPECT_EQ(codes, (std::vector<std::string>{
                       "error.cashserver.badResponse", "error.cashserver.badResponse",
                       "error.cashserver.badResponse", "error.cash.rule.address"}));
  // A null entry is read as one with all its fields empty, and is reported in that form.
  EXPECT_EQ(a.json["errors"][0]["cash"], Json::parse(R"({"id":"","name":"","parentId":"",
      "ip":""})"));
  EXPECT_EQ(a.json["errors"][1]["cash"]["name"], "Без id");
  EXPECT_EQ(a.json["errors"][2]["cash"]["id"], "c3");
  EXPECT_EQ(a.json["errors"][3]["cash"]["id"], "c2");
  EXPECT_EQ(Post(server_, "/api/store/list").json["list"].size(), 1u) << "no store without a name";
  // The entries without a shop are turned down before a store is tried for them, so no warning
  // about an empty name is logged.
  EXPECT_EQ(server_.Log().find("Невозможно создать магазин"), std::string::npos);
  // One more call shows that the process survived the null entries.
  EXPECT_EQ(Post(server_, "/api/cash/list").status, 200);
}

}  // namespace
}  // namespace apitest
