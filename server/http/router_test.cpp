// Routing over a real server: precedence of literal, parameter and
// catch-all routes, percent-decoding, 404/405, query parameters and body
// binding.
#include <gtest/gtest.h>

#include "http/http.h"
#include "http/testing/test_server.h"

namespace http {
namespace {

using testing::Client;
using testing::TestServer;

// Answers "<name>" followed by " <param>=<value>" for each named parameter.
Handler Named(std::string name, std::vector<std::string> params = {}) {
  return Sync([name, params](Context& ctx) {
    std::string body = name;
    // A parameter the router did not bind shows up as an empty value, as in "cash id=".
    for (const auto& param : params) body += " " + param + "=" + ctx.Param(param);
    ctx.Send(200, "text/plain", body);
    return common::Error();
  });
}

// The routes overlap on purpose: "/cash/list" competes with "/cash/:id", and
// "/ad/playlist/:playlist" with "/ad/:name". "/files" lies outside the catch-alls, since 404 for a
// longer path and 405 can only be seen there.
void Routes(Server& s) {
  Group& api = s.NewGroup("/api");
  api.Any("", Named("api-any"));
  Group& cash = api.SubGroup("/cash");
  cash.Any("", Named("cash-any"));
  cash.Post("/list", Named("cash-list"));
  cash.Post("/:id/edit", Named("cash-edit", {"id"}));
  cash.Post("/:id", Named("cash", {"id"}));
  api.Post("/ad/playlist/:playlist", Named("playlist", {"playlist"}));
  api.Post("/ad/:name", Named("ad", {"name"}));
  api.Post("/message/:text", Named("message", {"text"}));
  s.NewGroup("/files").Post("/:name", Named("file", {"name"}));
}

// A request and the answer it must get.
struct Case {
  std::string method, target;
  int status;
  std::string body;
};

// N is deduced from the array, so cases can be added without keeping a count. The expectations are
// non-fatal: one failing case does not stop the rest, and the trace names it.
template <size_t N>
void ExpectAnswers(Client& client, const Case (&cases)[N]) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto response = client.Send(c.method, c.target);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
  }
}

TEST(RouterTest, PrecedenceAndParameters) {
  TestServer server(Routes);
  Client client(server.port());
  // Some of these need the search to back up. "/api/ad/playlist" reaches the literal "playlist"
  // node, which has no route of its own, and so falls back to ":name". "/api/" has an empty last
  // segment that matches no child, which leaves the catch-all of "/api". "/apix" is a different
  // segment from "api", so that catch-all does not cover it.
  const Case cases[] = {
      // Literal segments win over parameters, parameters span one segment.
      {"POST", "/api/cash/list", 200, "cash-list"},
      {"POST", "/api/cash/5", 200, "cash id=5"},
      {"POST", "/api/cash/5/edit", 200, "cash-edit id=5"},
      {"POST", "/api/cash/list/edit", 200, "cash-edit id=list"},
      {"POST", "/api/ad/playlist/x", 200, "playlist playlist=x"},
      {"POST", "/api/ad/playlist", 200, "ad name=playlist"},
      // Parameters are percent-decoded segment by segment; '+' stays.
      {"POST", "/api/ad/a%20b%2Fc", 200, "ad name=a b/c"},
      {"POST", "/api/message/%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82", 200, "message text=привет"},
      {"POST", "/api/message/a+b", 200, "message text=a+b"},
      // Catch-alls take what no route answers, the deepest first, and any
      // method.
      {"GET", "/api/cash/list", 200, "cash-any"},
      {"POST", "/api/cash/5/edit/more", 200, "cash-any"},
      {"POST", "/api/cash", 200, "cash-any"},
      {"DELETE", "/api/unknown", 200, "api-any"},
      {"POST", "/api", 200, "api-any"},
      {"POST", "/api/", 200, "api-any"},
      // Outside any catch-all: 404 for unknown paths, 405 for other methods.
      {"POST", "/apix", 404, "Not Found"},
      {"POST", "/", 404, "Not Found"},
      {"POST", "/files/a.txt", 200, "file name=a.txt"},
      {"GET", "/files/a.txt", 405, "Method Not Allowed"},
      {"POST", "/files/a/b", 404, "Not Found"},
      // A segment that cannot be decoded.
      {"POST", "/files/%zz", 400, "Bad Request"},
  };
  ExpectAnswers(client, cases);
}

// Every route answers with the pattern the context reports.
TEST(RouterTest, RouteIsThePatternThatTookTheRequest) {
  // One handler serves all the routes, so the answers can differ only by the pattern the router
  // recorded.
  const Handler pattern = Sync([](Context& ctx) {
    ctx.Send(200, "text/plain", ctx.Route());
    return common::Error();
  });
  TestServer server([&](Server& s) {
    Group& api = s.NewGroup("/api");
    api.Any("", pattern);
    api.Post("/cash/:id/edit", pattern);
    s.NewGroup("").Get("/metrics", pattern);
  });
  Client client(server.port());
  // The same path gives two patterns: POST finds its route, while GET has none and goes to the
  // catch-all of "/api". "/metrics" has no catch-all above it, so the wrong method gets 405 there.
  const Case cases[] = {
      {"POST", "/api/cash/7/edit", 200, "/api/cash/:id/edit"},
      {"GET", "/api/cash/7/edit", 200, "/api/*"},
      {"POST", "/api/nothing/here", 200, "/api/*"},
      {"GET", "/metrics", 200, "/metrics"},
      {"POST", "/metrics", 405, "Method Not Allowed"},
  };
  ExpectAnswers(client, cases);
}

TEST(RouterTest, PathAndQueryParameters) {
  TestServer server([](Server& s) {
    // An empty path in an empty group has no segments, so this catch-all sits at the root of the
    // tree and takes each path the test sends.
    s.NewGroup("").Any("", Sync([](Context& ctx) {
                         // The bars keep empty values visible and in place.
                         ctx.Send(200, "text/plain",
                                  ctx.Path() + "|" + ctx.RawPath() + "|" + ctx.Query("x") + "|" +
                                      ctx.Query("y") + "|" + ctx.Query("missing") + "|" +
                                      ctx.Query("e"));
                         return common::Error();
                       }));
  });
  Client client(server.port());
  // The first x wins over "second", and '+' becomes a space in a query although it stays in a
  // path. A missing parameter and the empty e both read as "", which gives the two closing bars.
  // The undecodable "bad" must not disturb the others.
  EXPECT_EQ(client.Send("GET", "/a%20b/c?x=a%20b&y=1+2&x=second&e=&bad=%z").body,
            "/a b/c|/a%20b/c|a b|1 2||");
  // The two escaped bytes form one Cyrillic letter in UTF-8.
  EXPECT_EQ(client.Send("GET", "/q?x=%D0%B0").body, "/q|/q|а|||");
}

TEST(RouterTest, BindJson) {
  TestServer server([](Server& s) {
    s.NewGroup("").Post("/bind", Sync([](Context& ctx) {
                          std::optional<nlohmann::json> value;
                          common::Error err = ctx.BindJson(&value);
                          std::string body;
                          // The outcome goes into the body of a 200 answer, so the error's status
                          // is checked as text and the server's own error answer is not involved.
                          if (err) {
                            body = "error " + std::to_string(ErrorStatus(err));
                          } else {
                            // An unset value means that BindJson succeeded without binding, which
                            // an empty body causes.
                            body = value ? value->dump() : "nothing";
                          }
                          ctx.Send(200, "text/plain", body);
                          return common::Error();
                        }));
  });
  Client client(server.port());
  // This local type hides the Case above. The first row has neither type nor body and still
  // succeeds, while the last has a body without a type and gets 415. The trailing text after a
  // complete object shows that the whole body must be JSON.
  struct Case {
    std::string content_type, body, result;
  } cases[] = {
      {"", "", "nothing"},
      {"application/json", "", "nothing"},
      {"application/json", R"({"a":1})", R"({"a":1})"},
      {"application/json; charset=UTF-8", R"([1,"x"])", R"([1,"x"])"},
      {"application/json", "{", "error 400"},
      {"application/json", R"({"a":1} trailing)", "error 400"},
      {"text/plain", R"({"a":1})", "error 415"},
      {"", R"({"a":1})", "error 415"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type + " " + c.body);
    std::map<std::string, std::string> headers;
    // An empty type means sending no header at all, rather than an empty one.
    if (!c.content_type.empty()) headers["Content-Type"] = c.content_type;
    // dump writes compact JSON, so the valid bodies are written without spaces to come back
    // unchanged.
    EXPECT_EQ(client.Send("POST", "/bind", c.body, headers).body, c.result);
  }
}

}  // namespace
}  // namespace http
