// Response compression over real connections.
#include "http/gzip.h"

#include <gtest/gtest.h>

#include <thread>

#include "http/http.h"
#include "http/testing/test_server.h"

namespace http {
namespace {

using testing::Client;
using testing::Gunzip;
using testing::TestServer;

// Each line repeats the same word, so the text compresses well, which the size comparison in the
// first test relies on; the running number makes a lost or reordered piece of the body show up.
std::string LongText() {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "строка " + std::to_string(i) + "\n";
  return text;
}

// The lambda captures by copy because the handler outlives this call. An empty type leaves
// Content-Type unset, which the "/untyped" route needs.
Handler Answer(int status, std::string type, std::string body,
               std::map<std::string, std::string> headers = {}) {
  return Sync([=](Context& ctx) {
    for (const auto& [name, value] : headers) ctx.SetHeader(name, value);
    ctx.Send(status, type, body);
    return common::Error();
  });
}

void Routes(Server& s) {
  // Global middleware sits around the router, so the router's own 404 for "/nowhere" passes
  // through it too.
  s.Use(Gzip());
  Group& g = s.NewGroup("");
  g.Any("/text", Answer(200, "text/plain; charset=utf-8", LongText()));
  g.Any("/empty", Answer(200, "", ""));
  // A plain error carries no HTTP status, so it is answered as 500 with its message as the body.
  g.Any("/error", Sync([](Context&) { return common::Error::New("сбой"); }));
  g.Any("/encoded",
        Answer(200, "application/javascript", "already packed", {{"Content-Encoding", "gzip"}}));
  g.Any("/brotli",
        Answer(200, "application/javascript", "other packing", {{"Content-Encoding", "br"}}));
  g.Any("/partial", Answer(206, "text/plain", "part", {{"Content-Range", "bytes 0-3/10"}}));
  g.Any("/untyped", Answer(200, "", R"({"list": [1, 2, 3]})"));
}

// gzip stands in the middle of the list, so the middleware has to find it among other codings.
const std::map<std::string, std::string> kAcceptGzip = {{"Accept-Encoding", "deflate, gzip, br"}};

TEST(GzipTest, CompressesForClientsThatAcceptIt) {
  TestServer server(Routes);
  Client client(server.port());
  auto packed = client.Send("GET", "/text", "", kAcceptGzip);
  EXPECT_EQ(packed.status, 200);
  EXPECT_EQ(packed.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(packed.Header("Vary"), "Accept-Encoding");
  EXPECT_EQ(packed.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(packed.Has("Content-Length"));
  EXPECT_EQ(packed.Header("Transfer-Encoding"), "chunked");
  EXPECT_LT(packed.body.size(), LongText().size());
  EXPECT_EQ(Gunzip(packed.body), LongText());

  // Without Accept-Encoding the body stays plain, yet Vary must still be there: a cache has to
  // know that the same URL can give a packed answer to another client.
  auto plain = client.Send("GET", "/text");
  EXPECT_FALSE(plain.Has("Content-Encoding"));
  EXPECT_EQ(plain.Header("Vary"), "Accept-Encoding");
  EXPECT_EQ(plain.Header("Content-Length"), std::to_string(LongText().size()));
  EXPECT_EQ(plain.body, LongText());
}

TEST(GzipTest, CompressesOnlyPlainBodies) {
  TestServer server(Routes);
  Client client(server.port());
  // chunked tells which framing is expected: true means that Content-Length must be absent.
  struct Case {
    std::string target;
    int status;
    std::string body, encoding;
    bool chunked;
  } cases[] = {
      {"/empty", 200, "", "", false},
      {"/error", 500, "сбой", "", false},
      {"/nowhere", 404, "Not Found", "", false},
      // Precompressed: sent as it is, but like every gzip answer.
      {"/encoded", 200, "already packed", "gzip", true},
      {"/brotli", 200, "other packing", "br", false},
      {"/partial", 206, "part", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto response = client.Send("GET", c.target, "", kAcceptGzip);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.Header("Content-Encoding"), c.encoding);
    EXPECT_EQ(response.Header("Vary"), "Accept-Encoding");
    EXPECT_EQ(response.Has("Content-Length"), !c.chunked);
  }
}

TEST(GzipTest, DetectsTheTypeFromTheUncompressedBody) {
  TestServer server(Routes);
  auto response = Client(server.port()).Send("GET", "/untyped", "", kAcceptGzip);
  // The handler gave no type, so this one was derived from the body. Gzip bytes would not look
  // like JSON, hence detection has to see the body before it is packed.
  EXPECT_EQ(response.Header("Content-Type"), "application/json; charset=UTF-8");
  EXPECT_EQ(Gunzip(response.body), R"({"list": [1, 2, 3]})");
}

TEST(GzipTest, Http10ClientsGetABodyEndedByTheConnection) {
  TestServer server(Routes);
  Client client(server.port());
  // HTTP/1.0 has no chunked coding, so with the packed length not announced, only the closing of
  // the connection marks the end of the body.
  client.WriteRaw("GET /text HTTP/1.0\r\nAccept-Encoding: gzip\r\n\r\n");
  auto response = client.Read();
  EXPECT_EQ(response.Header("Content-Encoding"), "gzip");
  EXPECT_FALSE(response.Has("Content-Length"));
  EXPECT_FALSE(response.Has("Transfer-Encoding"));
  EXPECT_EQ(Gunzip(response.body), LongText());
}

TEST(GzipTest, PooledCompressorsServeConcurrentClients) {
  ServerOptions options;
  // Several I/O threads let compressions overlap, so a compressor shared by two answers at once
  // would garble a body.
  options.io_threads = 4;
  TestServer server(Routes, options);
  std::vector<std::thread> clients;
  // Atomic, since eight client threads increment it.
  std::atomic<int> good = 0;
  for (int c = 0; c < 8; ++c) {
    clients.emplace_back([&] {
      Client client(server.port());
      for (int i = 0; i < 25; ++i) {
        if (Gunzip(client.Send("GET", "/text", "", kAcceptGzip).body) == LongText()) ++good;
      }
    });
  }
  // Joining comes before good is read and before the locals the threads hold by reference go away.
  for (auto& client : clients) client.join();
  EXPECT_EQ(good, 8 * 25);
}

}  // namespace
}  // namespace http
