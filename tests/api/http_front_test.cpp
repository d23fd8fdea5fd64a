// The HTTP front of the real server: the Host rules (one Host per request,
// the server's own names for the routes that change anything) and the
// security headers on every answer, the connection's own refusals included.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "server_process.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using testsupport::HttpResponse;
using testsupport::ServerOptions;
using testsupport::ServerProcess;

// Writes request as given on a new connection and reads one answer;
// status 0 when none came.
HttpResponse Exchange(const std::string& address, const std::string& request) {
  HttpResponse out;
  try {
    asio::io_context ioc;
    asio::ip::tcp::resolver resolver(ioc);
    const size_t colon = address.rfind(':');
    beast::tcp_stream stream(ioc);
    stream.expires_after(std::chrono::seconds(10));
    stream.connect(resolver.resolve(address.substr(0, colon), address.substr(colon + 1)));
    // The text goes out byte for byte, which lets the tests send a missing or doubled Host and
    // malformed fields that an HTTP client would refuse to build.
    asio::write(stream, asio::buffer(request));
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    bhttp::read(stream, buffer, parser);
    out.status = parser.get().result_int();
    for (const auto& field : parser.get()) {
      std::string name(field.name_string());
      // The cast to unsigned char is needed because tolower is undefined for negative values other
      // than EOF.
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      out.headers[name] = std::string(field.value());
    }
    out.body = parser.get().body();
  } catch (const std::exception&) {
    // A failed connection, or one closed before a full answer, ends here, so the caller sees a
    // status mismatch and the remaining rows still run.
    out.status = 0;
  }
  return out;
}

void ExpectSecurityHeaders(const HttpResponse& r) {
  // Only this directive is looked for, so the policy may hold others; the three headers below must
  // match in full.
  EXPECT_NE(r.Header("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r.Header("X-Frame-Options"), "DENY");
  EXPECT_EQ(r.Header("Referrer-Policy"), "same-origin");
}

// Members are initialised in the order they are declared: the address needs the running server and
// the port needs the address, so the order must stay. GoogleTest builds a new fixture for each
// test, so each one starts its own server.
class HttpFront : public ::testing::Test {
 protected:
  ServerProcess server_{ServerOptions{.env = {{"SERVER_NAMES", "scostat.test, stat.shop.test"}}}};
  const std::string address_ = server_.http_address();
  const std::string port_ = address_.substr(address_.rfind(':') + 1);
};

TEST_F(HttpFront, ChangesNeedOneOfTheServersNamesInHost) {
  // The rows show that a name matches in any case (Stat.Shop.Test for stat.shop.test), that the
  // port may be left out, and that a subdomain of a configured name is foreign. A missing Host is
  // refused in HTTP/1.1 but accepted in HTTP/1.0, while two are refused in both, even when they
  // are equal.
  const struct {
    std::string name;
    std::string head;  // the request line and fields before the body's
    int status;
    std::string code;  // of a JSON refusal
  } cases[] = {
      {"an IPv4 literal", "HTTP/1.1\r\nHost: 127.0.0.1:" + port_, 200, ""},
      {"an IPv6 literal", "HTTP/1.1\r\nHost: [::1]:" + port_, 200, ""},
      {"localhost", "HTTP/1.1\r\nHost: localhost:" + port_, 200, ""},
      {"a configured name", "HTTP/1.1\r\nHost: Stat.Shop.Test", 200, ""},
      {"a rebound foreign name",
       "HTTP/1.1\r\nHost: evil.example:" + port_ + "\r\nOrigin: http://evil.example:" + port_, 403,
       "error.host"},
      {"a foreign name without Origin", "HTTP/1.1\r\nHost: evil.example", 403, "error.host"},
      {"a configured name's subdomain", "HTTP/1.1\r\nHost: x.scostat.test", 403, "error.host"},
      {"no Host", "HTTP/1.1", 400, ""},
      {"two Hosts", "HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1", 400, ""},
      {"HTTP/1.0 without Host", "HTTP/1.0", 200, ""},
      {"HTTP/1.0 with two Hosts", "HTTP/1.0\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1", 400, ""},
  };
  int stores = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's name makes each store name different, so no row can fail as a duplicate of an
    // earlier one.
    const std::string body = R"({"name":"Магазин )" + c.name + R"("})";
    // The head starts at the HTTP version because the method and path are put before it here,
    // which lets the same row be sent to the list route below. Content-Length counts bytes, as
    // size() does, and the Cyrillic letters take two each.
    const HttpResponse r =
        Exchange(address_, "POST /api/store/add " + c.head +
                               "\r\nContent-Type: application/json\r\nConnection: close\r\n"
                               "Content-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (r.status == 200) ++stores;
    if (!c.code.empty()) {
      EXPECT_EQ(nlohmann::json::parse(r.body, nullptr, false).value("code", ""), c.code);
    }
    ExpectSecurityHeaders(r);
    // Reading is not a change: every name may read.
    if (c.status == 403) {
      const HttpResponse read =
          Exchange(address_, "POST /api/store/list " + c.head + "\r\nConnection: close\r\n\r\n");
      EXPECT_EQ(read.status, 200) << read.body;
    }
  }
  const HttpResponse list = testsupport::PostJson(address_, "/api/store/list");
  // Five rows expect 200, so five stores must be listed. A refused request that had still added
  // its store would make the list longer.
  EXPECT_EQ(nlohmann::json::parse(list.body)["list"].size(), static_cast<size_t>(stores));
  // This test adds no cash, so the refusal cannot depend on whether cash 1 exists.
  const HttpResponse refused = Exchange(address_,
                                        "POST /api/cash/1/remove HTTP/1.1\r\nHost: evil.example\r\n"
                                        "Connection: close\r\n\r\n");
  EXPECT_EQ(
      refused.body,
      R"({"code":"error.host","message":"Имя сервера в запросе не разрешено: добавьте его в SERVER_NAMES или обратитесь по IP-адресу"})");
}

TEST_F(HttpFront, RefusalsOfTheConnectionCarryTheSecurityHeaders) {
  // The third row announces 100,000,000 bytes and sends none, so the 413 has to come from the head
  // alone. The fourth sends a field of 9000 letters, above the 8192 bytes of 8 KiB. Host h is not
  // a configured name, yet no row expects 403.
  const struct {
    std::string name;
    std::string request;
    int status;
  } cases[] = {
      {"malformed", "GET / HTTP/1.1\r\nHost x\r\n\r\n", 400},
      {"a coding other than chunked",
       "POST /api/cash/list HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {"a body above the limit",
       "POST /api/cash/list HTTP/1.1\r\nHost: h\r\nContent-Length: 100000000\r\n\r\n", 413},
      {"a head above 8 KiB",
       "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(9000, 'b') + "\r\n\r\n", 431},
      {"a route's error", "POST /api/cash/x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResponse r = Exchange(address_, c.request);
    EXPECT_EQ(r.status, c.status);
    ExpectSecurityHeaders(r);
  }
}

TEST(HttpFrontSettings, ANameThatIsNoHostNameStopsTheStart) {
  // wait_ready is off because this server is expected to stop, not to become ready. One bad entry
  // is enough, even after the valid ok.test.
  ServerProcess server(
      ServerOptions{.env = {{"SERVER_NAMES", "ok.test,http://bad.test"}}, .wait_ready = false});
  EXPECT_EQ(server.Wait(), 0);
  // The expected exit value is 0, so it is the log that tells why the server stopped, quoting the
  // bad entry alone and not the whole list.
  EXPECT_NE(server.Log().find("Сервер не запущен: SERVER_NAMES: \"http://bad.test\" не имя хоста"),
            std::string::npos)
      << server.Log();
}

}  // namespace
