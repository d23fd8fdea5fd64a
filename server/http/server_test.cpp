// The server over real loopback connections: answers and errors, keep-alive,
// limits and deadlines, Done from other threads, Close, the I/O pool.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "http/http.h"
#include "http/testing/test_server.h"

namespace http {
namespace {

using testing::Client;
using testing::TestServer;

// Linux lists one entry per thread of the process under /proc/self/task. The entries "." and ".."
// are skipped by their leading dot.
int ThreadCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

// The body is captured by copy because the handler outlives this call and answers many requests.
Handler Text(std::string body) {
  return Sync([body](Context& ctx) {
    ctx.Send(200, "text/plain; charset=utf-8", body);
    return common::Error();
  });
}

TEST(ServerTest, AnswersAndKeepsTheConnection) {
  TestServer server([](Server& s) {
    Group& g = s.NewGroup("/api");
    g.Post("/echo", Sync([](Context& ctx) {
             ctx.SetHeader("X-Method", ctx.Method());
             ctx.Send(201, "text/plain", ctx.Body());
             return common::Error();
           }));
  });
  Client client(server.port());
  // One client sends all three requests in turn. The empty body comes last and must still be
  // answered with Content-Length 0.
  for (std::string body : {"first", "second", ""}) {
    auto response = client.Send("POST", "/api/echo", body);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, body);
    EXPECT_EQ(response.Header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(response.Header("X-Method"), "POST");
  }
}

TEST(ServerTest, ErrorsReachingTheServerAreAnsweredAsPlainText) {
  TestServer server([](Server& s) {
    Group& g = s.NewGroup("");
    g.Post("/fail", Sync([](Context& ctx) {
             ctx.SetHeader("X-Kept", "yes");
             // The handler has already sent a 200 with half a JSON text when it fails. The error
             // must win: status 500 and its message replace both, while the X-Kept header set
             // before stays.
             ctx.Send(200, "application/json", "{\"half\":");
             return common::Error::New("база недоступна");
           }));
    g.Post("/teapot", Sync([](Context&) { return common::Error::Make<HttpError>(418, "Teapot"); }));
    // A handler that neither sends nor fails gets the default answer, 200 with an empty body.
    g.Post("/quiet", Sync([](Context&) { return common::Error(); }));
  });
  Client client(server.port());
  struct Case {
    std::string method, target;
    int status;
    std::string body;
  } cases[] = {
      {"POST", "/fail", 500, "база недоступна"},
      {"POST", "/teapot", 418, "Teapot"},
      {"GET", "/nowhere", 404, "Not Found"},
      {"GET", "/fail", 405, "Method Not Allowed"},
      {"POST", "/quiet", 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto response = client.Send(c.method, c.target);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    if (c.status != 200) {
      EXPECT_EQ(response.Header("Content-Type"), "text/plain; charset=utf-8");
    }
  }
  EXPECT_EQ(client.Send("POST", "/fail").Header("X-Kept"), "yes");
  // The path has a POST route only, so a PUT is refused with 405 and Allow names that one method.
  EXPECT_EQ(client.Send("PUT", "/fail").Header("Allow"), "POST");
  EXPECT_EQ(NotFound().Message(), "code=404, message=Not Found");
  // Errors are compared through Is, so the results of two separate calls must match.
  EXPECT_TRUE(NotFound().Is(NotFound()));
}

// A HEAD answer announces the length a GET would have, here the 12 characters of "twelve bytes".
// Body bytes sent by mistake would be read as the start of the next answer.
TEST(ServerTest, HeadAnswersCarryTheLengthButNoBody) {
  TestServer server([](Server& s) { s.NewGroup("").Any("", Text("twelve bytes")); });
  Client client(server.port());
  auto head = client.Send("HEAD", "/x");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Length"), "12");
  EXPECT_EQ(head.body, "");
  // The connection is still in step: the next answer is whole.
  EXPECT_EQ(client.Send("GET", "/x").body, "twelve bytes");
}

// Each handler sends an empty content type, so the server has to derive one from the body. A
// leading space does not hide JSON, while "{not json" starts like JSON but does not parse and
// stays plain text. The PNG case needs its explicit length of 10, since it ends in two NUL bytes
// that a C string would lose.
TEST(ServerTest, MissingContentTypeIsDetected) {
  struct Case {
    std::string body, type;
  } cases[] = {
      {"<!DOCTYPE html><html></html>", "text/html; charset=utf-8"},
      {" {\"a\": [1, 2]}", "application/json; charset=UTF-8"},
      {"{not json", "text/plain; charset=utf-8"},
      {"просто текст", "text/plain; charset=utf-8"},
      {std::string("\x89PNG\r\n\x1a\n\0\0", 10), "application/octet-stream"},
  };
  for (const Case& c : cases) {
    // The handler refers to c, which outlives the server built within the same iteration.
    TestServer server([&](Server& s) {
      s.NewGroup("").Any("", Sync([&](Context& ctx) {
                           ctx.Send(200, "", c.body);
                           return common::Error();
                         }));
    });
    EXPECT_EQ(Client(server.port()).Send("GET", "/").Header("Content-Type"), c.type) << c.body;
  }
}

TEST(ServerTest, BodiesAboveTheLimitAreAnswered413) {
  ServerOptions options;
  options.body_limit = 1024;
  TestServer server([](Server& s) { s.NewGroup("").Post("/up", Text("ok")); }, options);

  // The limit is inclusive: exactly 1024 bytes pass.
  EXPECT_EQ(Client(server.port()).Send("POST", "/up", std::string(1024, 'a')).status, 200);

  // A declared length above the limit is refused before the body is read.
  Client declared(server.port());
  // Only the head is sent. A server that waited for the declared million bytes would not answer
  // here.
  declared.WriteRaw("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n");
  auto response = declared.Read();
  EXPECT_EQ(response.status, 413);
  EXPECT_EQ(response.body, "Request Entity Too Large");
  EXPECT_TRUE(declared.WaitClosed(5));

  // A chunked body is cut when it passes the limit.
  Client chunked(server.port());
  // The chunk size is hexadecimal: 800 is 2048 bytes, twice the limit. No length is declared, so
  // the excess shows only while the body is being read.
  chunked.WriteRaw("POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" +
                   std::string(0x800, 'b') + "\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.Read().status, 413);

  // A client waiting for "100 Continue" is told at once.
  Client expecting(server.port());
  // The head promises 2 bytes but holds them back. The interim 100 must arrive first, and the same
  // connection then takes "hi" and gives the final answer.
  expecting.WriteRaw(
      "POST /up HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(expecting.Read().status, 100);
  expecting.WriteRaw("hi");
  EXPECT_EQ(expecting.Read().body, "ok");
}

TEST(ServerTest, MalformedRequestsAreAnswered400) {
  TestServer server([](Server& s) { s.NewGroup("").Any("", Text("ok")); });
  Client client(server.port());
  // "Host x" has no colon and so is no valid header field. The connection must close after the 400
  // instead of waiting for another request.
  client.WriteRaw("GET / HTTP/1.1\r\nHost x\r\n\r\n");
  EXPECT_EQ(client.Read().status, 400);
  EXPECT_TRUE(client.WaitClosed(5));
}

TEST(ServerTest, RequestsNeedExactlyOneHostFromHttp11On) {
  TestServer server([](Server& s) { s.NewGroup("").Any("", Text("ok")); });
  // HTTP/1.0 may leave Host out, but a repeated Host is refused in both versions. The third case
  // shows that the field name is matched without regard to case and that equal values do not
  // excuse the repetition.
  const struct {
    const char* head;
    int status;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n", 200},
      {"GET / HTTP/1.1\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n", 400},
      {"GET / HTTP/1.0\r\n", 200},
      {"GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n", 400},
  };
  for (const auto& c : cases) {
    Client client(server.port());
    // The heads in the table lack their closing blank line, which is added here together with
    // Connection: close.
    client.WriteRaw(std::string(c.head) + "Connection: close\r\n\r\n");
    EXPECT_EQ(client.Read().status, c.status) << c.head;
  }
}

TEST(ServerTest, AnswerHeadersAreOnEveryAnswerRefusalsIncluded) {
  ServerOptions options;
  options.body_limit = 16;
  options.answer_headers = {{"X-Content-Type-Options", "nosniff"}, {"X-Test", "1"}};
  TestServer server(
      [](Server& s) {
        s.NewGroup("").Get("/ok", Text("ok"));
        s.NewGroup("").Get("/fails", Sync([](Context&) { return NotFound(); }));
      },
      options);
  // The five requests take different ways to an answer: a normal route, a failing handler, a
  // malformed field, a declared body of 100 bytes against a limit of 16, and a header field of
  // 9000 characters. The last three are refusals for which no handler need run.
  for (const std::string& request : {
           std::string("GET /ok HTTP/1.1\r\nHost: a\r\n\r\n"),
           std::string("GET /fails HTTP/1.1\r\nHost: a\r\n\r\n"),
           std::string("GET / HTTP/1.1\r\nHost a\r\n\r\n"),
           std::string("POST /ok HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\n"),
           "GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(9000, 'x') + "\r\n\r\n",
       }) {
    Client client(server.port());
    client.WriteRaw(request);
    const testing::Response r = client.Read();
    // The exact status is left to other tests. No real answer has status 0, so this only makes
    // sure that one arrived.
    EXPECT_NE(r.status, 0) << request.substr(0, 40);
    EXPECT_EQ(r.Header("x-content-type-options"), "nosniff") << request.substr(0, 40);
    EXPECT_EQ(r.Header("x-test"), "1") << request.substr(0, 40);
  }
}

// Chunked is accepted only as the single coding, in whatever case it is written. Trailer fields
// are allowed in small number and size.
TEST(ServerTest, TransferCodingsOtherThanChunkedAndLargeTrailersAreAnswered400) {
  TestServer server([](Server& s) {
    s.NewGroup("").Any("", Sync([](Context& ctx) {
                         ctx.Send(200, "text/plain", ctx.Body());
                         return common::Error();
                       }));
  });
  std::string many_fields;
  // The fields are numbered from X-T0. Cutting the text before "X-T33:" keeps X-T0 to X-T32, which
  // makes the 33 fields of the case below.
  for (int i = 0; i < 20000; ++i) many_fields += "X-T" + std::to_string(i) + ": v\r\n";
  const struct {
    const char* name;
    std::string coding;
    std::string trailer;
    int status;
  } cases[] = {
      {"chunked", "chunked", "", 200},
      {"chunked in capitals, with a trailer", "Chunked", "A: 1\r\nB: 2\r\n", 200},
      {"chunked then identity", "chunked, identity", "", 400},
      {"gzip then chunked", "gzip, chunked", "", 400},
      {"chunked twice", "chunked, chunked", "", 400},
      {"identity", "identity", "", 400},
      {"20,000 trailer fields", "chunked", many_fields, 400},
      {"33 trailer fields", "chunked", many_fields.substr(0, many_fields.find("X-T33:")), 400},
      {"a 20 KB trailer field", "chunked", "X-Big: " + std::string(20000, 'a') + "\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(server.port());
    // The body is one chunk of 5 bytes, then the zero chunk, the trailer and a blank line. An
    // accepted request must give back "hello" alone, with no trailer text in it.
    client.WriteRaw("POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: " + c.coding +
                    "\r\n\r\n5\r\nhello\r\n0\r\n" + c.trailer + "\r\n");
    auto response = client.Read();
    EXPECT_EQ(response.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(response.body, "hello");
    }
  }
}

// Covers three kinds of silence: a head that stops halfway, a connection that never sends
// anything, and one that goes quiet after a complete answer.
TEST(ServerTest, DeadlinesCloseSilentConnections) {
  ServerOptions options;
  options.header_timeout_seconds = 1;
  options.idle_timeout_seconds = 1;
  TestServer server([](Server& s) { s.NewGroup("").Any("", Text("ok")); }, options);

  Client half_head(server.port());
  half_head.WriteRaw("GET / HTTP/1.1\r\nHost:");
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(half_head.WaitClosed(10));
  // The deadline is 1 second. The wider bound of 5 leaves room for a slow machine and still shows
  // that the deadline closed the connection.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  Client silent(server.port());
  EXPECT_TRUE(silent.WaitClosed(10));

  Client idle(server.port());
  EXPECT_EQ(idle.Send("GET", "/").status, 200);
  EXPECT_TRUE(idle.WaitClosed(10));
}

TEST(ServerTest, DoneFromAnotherThreadAnswersOnTheConnection) {
  // The handler uses workers and mu by reference, so both are declared before the server and
  // outlive it.
  std::vector<std::thread> workers;
  std::mutex mu;
  TestServer server([&](Server& s) {
    s.NewGroup("").Post("/later", [&](ContextPtr ctx, Done done) {
      // Handlers may run on different I/O threads, so adding to the vector needs the lock.
      std::lock_guard lock(mu);
      // ctx and done are captured by copy: the handler returns at once, and the worker needs both
      // after its pause of 20 ms.
      workers.emplace_back([ctx, done] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ctx->Send(200, "text/plain", "from " + ctx->Body());
        done(common::Error());
      });
    });
  });
  Client client(server.port());
  for (std::string body : {"a", "b", "c"})
    EXPECT_EQ(client.Send("POST", "/later", body).body, "from " + body);
  // Stopping comes before joining, so that no handler can add to workers while the loop goes
  // through it.
  server.Stop();
  for (auto& worker : workers) worker.join();
}

// A Done called twice must not complete whatever request its connection is serving by then. The
// first request's Done is kept and called again while the second request is parked on the same
// connection.
TEST(ServerTest, ALateSecondDoneDoesNotAnswerTheNextRequest) {
  Done stale;
  std::promise<std::pair<ContextPtr, Done>> parked;
  TestServer server([&](Server& s) {
    Group& g = s.NewGroup("");
    g.Post("/first", [&](ContextPtr ctx, Done done) {
      ctx->Send(200, "text/plain", "first");
      // Stored before done runs, so it is set by the time the client has the first answer.
      stale = done;
      done(common::Error());
    });
    g.Post("/park", [&](ContextPtr ctx, Done done) { parked.set_value({ctx, done}); });
  });
  Client client(server.port());
  EXPECT_EQ(client.Send("POST", "/first").body, "first");
  client.WriteRaw("POST /park HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  // Waits until the second handler has run. The stale call therefore meets a request in flight,
  // and an answer wrongly caused by it would lack the body "parked".
  auto [ctx, done] = parked.get_future().get();
  stale(common::Error());
  ctx->Send(200, "text/plain", "parked");
  done(common::Error());
  EXPECT_EQ(client.Read().body, "parked");
}

TEST(ServerTest, CloseCutsRequestsInFlightAndServeReturnsServerClosed) {
  std::promise<Done> parked;
  // Held by pointer so that the server can be destroyed before the parked Done is called at the
  // end.
  auto server = std::make_unique<TestServer>([&](Server& s) {
    s.NewGroup("").Post("/park", [&](ContextPtr, Done done) { parked.set_value(done); });
  });
  Client waiting(server->port());
  waiting.WriteRaw("POST /park HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  Done done = parked.get_future().get();
  // Opened without sending anything, so Close has to end a connection with no request as well as
  // the one that is waiting for its handler.
  Client idle(server->port());

  auto start = std::chrono::steady_clock::now();
  // Stop hands back what Serve returned. The parked request is still unfinished here, so shutdown
  // must not wait for handlers.
  common::Error err = server->Stop();
  EXPECT_TRUE(err.Is(ErrServerClosed)) << err.Message();
  EXPECT_TRUE(waiting.WaitClosed(5));
  EXPECT_TRUE(idle.WaitClosed(5));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  // The parked request ends after the server: its answer is dropped.
  server.reset();
  done(common::Error());
}

TEST(ServerTest, ServeAfterCloseAndListenErrors) {
  // A server closed before it ever served stays closed: Serve returns at its first check, without
  // opening a socket.
  auto closed = NewServer();
  closed->Close();
  EXPECT_TRUE(closed->Serve("127.0.0.1:0").Is(ErrServerClosed));

  TestServer taken([](Server&) {});
  auto second = NewServer();
  // The first server is listening on this port, so the second one fails at bind even though it
  // sets reuse_address. The failed step is part of the message, which is checked below.
  common::Error err = second->Serve("127.0.0.1:" + std::to_string(taken.port()));
  EXPECT_FALSE(err.Is(ErrServerClosed));
  EXPECT_NE(err.Message().find("bind"), std::string::npos) << err.Message();
  // Without a colon the address cannot be split, and Serve fails before it resolves or opens
  // anything.
  EXPECT_NE(NewServer()->Serve("127.0.0.1").Message().find("missing port"), std::string::npos);
}

TEST(ServerTest, ThreadsDoNotGrowWithConnections) {
  ServerOptions options;
  options.io_threads = 3;
  TestServer server([](Server& s) { s.NewGroup("").Any("", Text("ok")); }, options);
  // One answered request shows that the server is up before the threads are counted.
  Client warm(server.port());
  ASSERT_EQ(warm.Send("GET", "/").status, 200);
  int before = ThreadCount();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 200; ++i) {
    clients.push_back(std::make_unique<Client>(server.port()));
    // Every twentieth client, ten in all, also sends a request, which shows that the server goes
    // on accepting and answering while the other connections stay open and idle.
    if (i % 20 == 0) {
      ASSERT_EQ(clients.back()->Send("GET", "/").status, 200);
    }
  }
  EXPECT_EQ(ThreadCount(), before);
}

TEST(ServerTest, MiddlewareRunsOutermostFirstAndGroupsInherit) {
  std::vector<std::string> trace;
  std::mutex mu;
  // Makes a middleware that records "name>" on the way in and "<name" when its Done runs. The name
  // is copied into each closure because the handlers outlive the call to mark.
  auto mark = [&](std::string name) -> Middleware {
    return [&, name](Handler next) -> Handler {
      return [&, name, next](ContextPtr ctx, Done done) {
        {
          // The lock ends with this block, before next is called. The Done below takes mu too, and
          // could deadlock if it ran on this thread inside next.
          std::lock_guard lock(mu);
          trace.push_back(name + ">");
        }
        next(ctx, [&, name, done](common::Error err) {
          {
            std::lock_guard lock(mu);
            trace.push_back("<" + name);
          }
          // The error is passed on unchanged, and only after the mark is recorded. The outermost
          // mark is thus in the trace before the client can have its answer, which lets the test
          // read trace without the lock.
          done(err);
        });
      };
    };
  };
  TestServer server([&](Server& s) {
    s.Use(mark("g1"));
    s.Use(mark("g2"));
    Group& api = s.NewGroup("/api");
    api.Use(mark("api"));
    Group& cash = api.SubGroup("/cash");
    cash.Use(mark("cash"));
    cash.Post("/list", Text("list"));
    // The catch-all belongs to the /api group, so unknown paths below it still pass that group's
    // middleware.
    api.Any("", Sync([](Context&) { return NotFound(); }));
  });
  Client client(server.port());
  // Matches a route of the subgroup: the global middleware runs first in the order of Use, then
  // the parent group's, then its own. The Done calls unwind in reverse.
  EXPECT_EQ(client.Send("POST", "/api/cash/list").body, "list");
  EXPECT_EQ(trace, (std::vector<std::string>{"g1>", "g2>", "api>", "cash>", "<cash", "<api", "<g2",
                                             "<g1"}));
  trace.clear();
  // Only the catch-all of /api covers this path, so the subgroup's middleware must leave no mark.
  EXPECT_EQ(client.Send("POST", "/api/unknown").status, 404);
  EXPECT_EQ(trace, (std::vector<std::string>{"g1>", "g2>", "api>", "<api", "<g2", "<g1"}));
  trace.clear();
  // No route covers this path. The global middleware wraps the router itself and so sees the 404
  // too, while no group's middleware runs.
  EXPECT_EQ(client.Send("POST", "/elsewhere").status, 404);
  EXPECT_EQ(trace, (std::vector<std::string>{"g1>", "g2>", "<g2", "<g1"}));
}

}  // namespace
}  // namespace http
