// Static files from an embedded fixture tree (testdata/) behind the gzip
// middleware, with routes inside, over real connections.
#include "static/static.h"

#include <gtest/gtest.h>

#include "http/gzip.h"
#include "http/testing/test_server.h"

namespace static_files {

// Defined by the generated code that tree.h describes. The declaration stays outside the unnamed
// namespace, which would give it internal linkage and hide that definition.
const Tree& TestTree();

namespace {

using http::testing::Client;
using http::testing::Gunzip;
using http::testing::TestServer;

// Both helpers dereference the result of Find unchecked, so path must name a file of the fixture
// tree.
std::string FileData(std::string_view path) { return std::string(TestTree().Find(path)->data); }
std::string FileEtag(std::string_view path) { return std::string(TestTree().Find(path)->etag); }

void Routes(http::Server& s) {
  // Gzip is registered before Static so that it wraps the files' answers too; the precompressed
  // test relies on both of its effects, packing plain files and leaving packed ones as they are.
  s.Use(http::Gzip());
  s.Use(Static(TestTree()));
  http::Group& api = s.NewGroup("/api");
  api.Post("/ping", http::Sync([](http::Context& ctx) {
             ctx.SendJson(200, R"({"pong":true})");
             return common::Error();
           }));
  // The API answers its own unknown paths.
  api.Any("", http::Sync([](http::Context& ctx) {
            ctx.SendJson(500, R"({"code":"error.internal"})");
            return common::Error();
          }));
  // Returns an error that is not an HttpError, so it must come back as a 500 and not as the entry
  // page.
  api.Post("/broken", http::Sync([](http::Context&) { return common::Error::New("сбой"); }));
}

class StaticTest : public ::testing::Test {
 protected:
  // server_ must be declared before client_: members are initialised in this order, and the client
  // needs the port of a running server.
  TestServer server_{Routes};
  Client client_{server_.port()};
};

TEST_F(StaticTest, FilesDirectoriesRoutesAndTheEntryPage) {
  const std::string entry = FileData("index.html");
  // The body is compared along with the status, because a served file and the fallback to the
  // entry page both answer 200, often with the same type.
  struct Case {
    std::string method, target;
    int status;
    std::string body, type;
  } cases[] = {
      {"GET", "/", 200, entry, "text/html; charset=utf-8"},
      {"GET", "/index.html", 200, entry, "text/html; charset=utf-8"},
      {"POST", "/index.html", 200, entry, "text/html; charset=utf-8"},
      {"GET", "/docs", 200, FileData("docs/index.html"), "text/html; charset=utf-8"},
      {"GET", "/docs/", 200, FileData("docs/index.html"), "text/html; charset=utf-8"},
      {"GET", "/assets/style-9a8b7c6d.css", 200, FileData("assets/style-9a8b7c6d.css"),
       "text/css; charset=utf-8"},
      {"GET", "/images/logo.png", 200, FileData("images/logo.png"), "image/png"},
      {"GET", "/hello%20world.txt", 200, "Привет, мир\n", "text/plain; charset=utf-8"},
      {"GET", "/notes", 200, FileData("notes"), "text/plain; charset=utf-8"},
      // Neither a file nor a route: the console's entry page.
      {"GET", "/session", 200, entry, "text/html; charset=utf-8"},
      {"GET", "/cash/5/ad", 200, entry, "text/html; charset=utf-8"},
      {"GET", "/message/%D1%82%D0%B5%D0%BA%D1%81%D1%82", 200, entry, "text/html; charset=utf-8"},
      // A directory without an index is left to the routes.
      {"GET", "/images", 404, "Not Found", "text/plain; charset=utf-8"},
      {"GET", "/images/", 404, "Not Found", "text/plain; charset=utf-8"},
      // Routes answer for themselves, errors included.
      {"POST", "/api/ping", 200, R"({"pong":true})", "application/json; charset=UTF-8"},
      {"POST", "/api/unknown", 500, R"({"code":"error.internal"})",
       "application/json; charset=UTF-8"},
      {"POST", "/api/broken", 500, "сбой", "text/plain; charset=utf-8"},
      {"GET", "/%zz", 400, "Bad Request", "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    // Names the failing row, since the expectations below are shared by all of them.
    SCOPED_TRACE(c.method + " " + c.target);
    auto response = client_.Send(c.method, c.target);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.Header("Content-Type"), c.type);
  }
}

TEST_F(StaticTest, TraversalStaysInsideTheTree) {
  const std::string entry = FileData("index.html");
  // Each target cleans to a name the tree does not hold, such as "etc/passwd", and no route takes
  // it, so the answer is the entry page. Encoded dots and slashes are mixed in to check that
  // decoding happens before the segments are split.
  for (std::string target :
       {"/../../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/..%2f..%2f..%2fetc%2fpasswd",
        "/assets/../../etc/passwd", "/./../.%2e/etc/hostname"}) {
    auto response = client_.Send("GET", target);
    EXPECT_EQ(response.status, 200) << target;
    EXPECT_EQ(response.body, entry) << target;
  }
  // These clean to "index.html" itself: climbing above the top is ignored and empty segments
  // vanish.
  for (std::string target :
       {"/assets/../index.html", "/%2e%2e/index.html", "/docs/..%2Findex.html", "//index.html"}) {
    EXPECT_EQ(client_.Send("GET", target).body, entry) << target;
  }
  // A leading ".." must not spoil the rest of the path, which still leads to the file below the
  // top.
  EXPECT_EQ(client_.Send("GET", "/../docs/./index.html").body, FileData("docs/index.html"));
}

TEST_F(StaticTest, CacheHeaders) {
  auto asset = client_.Send("GET", "/assets/style-9a8b7c6d.css");
  EXPECT_EQ(asset.Header("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(asset.Header("ETag"), FileEtag("assets/style-9a8b7c6d.css"));
  EXPECT_EQ(asset.Header("Accept-Ranges"), "bytes");
  // A File holds no modification time, so the ETag is the only validator a client gets.
  EXPECT_FALSE(asset.Has("Last-Modified"));
  EXPECT_EQ(client_.Send("GET", "/").Header("Cache-Control"), "no-cache");
  // The fallback carries the tag of the page it sends, so a client can revalidate "/session" like
  // "/" itself.
  EXPECT_EQ(client_.Send("GET", "/session").Header("ETag"), FileEtag("index.html"));
}

TEST_F(StaticTest, PrecompressedFilesAreSentAsTheyAre) {
  const std::string script = FileData("assets/app-4f3c2a1b.js");
  auto packed = client_.Send("GET", "/assets/app-4f3c2a1b.js", "", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(packed.status, 200);
  EXPECT_EQ(packed.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(packed.Header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(packed.Header("Vary"), "Accept-Encoding");
  EXPECT_FALSE(packed.Has("Content-Length"));
  // Byte equality with the stored twin shows that the outer middleware did not compress it a
  // second time; unpacking it then shows that the twin matches the script.
  EXPECT_EQ(packed.body, FileData("assets/app-4f3c2a1b.js.gz"));
  EXPECT_EQ(Gunzip(packed.body), script);
  // The tag is the twin's own, so the packed and plain forms are never taken for one another.
  EXPECT_EQ(packed.Header("ETag"), FileEtag("assets/app-4f3c2a1b.js.gz"));

  auto plain = client_.Send("GET", "/assets/app-4f3c2a1b.js");
  EXPECT_FALSE(plain.Has("Content-Encoding"));
  // Vary is expected here as well, because the answer would have differed had the client accepted
  // gzip.
  EXPECT_EQ(plain.Header("Vary"), "Accept-Encoding");
  EXPECT_EQ(plain.Header("Content-Length"), std::to_string(script.size()));
  EXPECT_EQ(plain.body, script);

  // Files without a twin are compressed on the way out.
  auto css = client_.Send("GET", "/assets/style-9a8b7c6d.css", "", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(css.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(Gunzip(css.body), FileData("assets/style-9a8b7c6d.css"));
}

TEST_F(StaticTest, RefusalsOfAPrecompressedFileAreNotLabelledWithItsEncoding) {
  // The twin's tag is needed for the 304 row: with gzip accepted, the twin is chosen before the
  // conditions are compared.
  const std::string twin_etag = FileEtag("assets/app-4f3c2a1b.js.gz");
  struct Case {
    std::map<std::string, std::string> headers;
    int status;
    std::string text;
  } cases[] = {
      {{{"If-Match", "\"other\""}}, 412, "Precondition Failed"},
      {{{"If-None-Match", twin_etag}}, 304, ""},
      {{{"Range", "bytes=999999-"}}, 416, "Range Not Satisfiable"},
  };
  // The rows are not const because the loop adds Accept-Encoding to each one's headers.
  for (Case& c : cases) {
    SCOPED_TRACE(c.status);
    c.headers["Accept-Encoding"] = "gzip";
    auto response = client_.Send("GET", "/assets/app-4f3c2a1b.js", "", c.headers);
    EXPECT_EQ(response.status, c.status);
    // Whatever Content-Encoding says is what the body is.
    if (response.Header("Content-Encoding") == "gzip") {
      // The outer middleware may compress a refusal's text, which is fine as long as the label is
      // true: the body must then unpack to that text.
      EXPECT_EQ(Gunzip(response.body), c.text);
    } else {
      EXPECT_FALSE(response.Has("Content-Encoding"));
      EXPECT_EQ(response.body, c.text);
    }
  }
}

TEST_F(StaticTest, ByteRanges) {
  // The expectations are computed from the fixture, so its content may change as long as it has
  // more than 10 bytes and fewer than 999999.
  const std::string text = FileData("assets/app-4f3c2a1b.js");
  const std::string size = std::to_string(text.size());
  const std::string etag = FileEtag("assets/app-4f3c2a1b.js");
  struct Case {
    std::map<std::string, std::string> headers;
    int status;
    std::string body, content_range;
  } cases[] = {
      {{{"Range", "bytes=0-4"}}, 206, text.substr(0, 5), "bytes 0-4/" + size},
      {{{"Range", "bytes=10-"}},
       206,
       text.substr(10),
       "bytes 10-" + std::to_string(text.size() - 1) + "/" + size},
      {{{"Range", "bytes=-3"}},
       206,
       text.substr(text.size() - 3),
       "bytes " + std::to_string(text.size() - 3) + "-" + std::to_string(text.size() - 1) + "/" +
           size},
      {{{"Range", "bytes=5-999999"}},
       206,
       text.substr(5),
       "bytes 5-" + std::to_string(text.size() - 1) + "/" + size},
      {{{"Range", "bytes=" + size + "-"}}, 416, "Range Not Satisfiable", "bytes */" + size},
      {{{"Range", "bytes=5-2"}}, 416, "Range Not Satisfiable", "bytes */" + size},
      {{{"Range", "bytes=x-y"}}, 416, "Range Not Satisfiable", "bytes */" + size},
      {{{"Range", "bytes=0-1,4-5"}}, 200, text, ""},
      {{{"Range", "lines=1-2"}}, 200, text, ""},
      {{{"Range", "bytes=0-4"}, {"If-Range", etag}}, 206, text.substr(0, 5), "bytes 0-4/" + size},
      {{{"Range", "bytes=0-4"}, {"If-Range", "\"stale\""}}, 200, text, ""},
      // A range of the gzip twin is a range of its bytes, sent as they are.
      {{{"Range", "bytes=0-1"}, {"Accept-Encoding", "gzip"}},
       206,
       "\x1f\x8b",
       "bytes 0-1/" + std::to_string(FileData("assets/app-4f3c2a1b.js.gz").size())},
  };
  for (const Case& c : cases) {
    // The map is sorted by name, so rows with two headers are traced by If-Range or
    // Accept-Encoding, not by Range.
    SCOPED_TRACE(c.headers.begin()->second);
    auto response = client_.Send("GET", "/assets/app-4f3c2a1b.js", "", c.headers);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.Header("Content-Range"), c.content_range);
  }
}

TEST_F(StaticTest, ConditionalRequests) {
  // Requests go to "/", which serves index.html, hence this file's tag.
  const std::string etag = FileEtag("index.html");
  // The rows with "W/" show the two comparisons: If-None-Match accepts the weak form of the tag
  // and gives 304, If-Match refuses it and gives 412. A matching If-None-Match is a 304 for GET
  // and HEAD but a 412 for POST.
  struct Case {
    std::string method;
    std::map<std::string, std::string> headers;
    int status;
  } cases[] = {
      {"GET", {{"If-None-Match", etag}}, 304},
      {"HEAD", {{"If-None-Match", "\"other\", W/" + etag}}, 304},
      {"GET", {{"If-None-Match", "*"}}, 304},
      {"GET", {{"If-None-Match", "\"other\""}}, 200},
      {"POST", {{"If-None-Match", etag}}, 412},
      {"GET", {{"If-Match", "\"other\""}}, 412},
      {"GET", {{"If-Match", "W/" + etag}}, 412},
      {"GET", {{"If-Match", etag}}, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.headers.begin()->first + ": " + c.headers.begin()->second);
    auto response = client_.Send(c.method, "/", "", c.headers);
    EXPECT_EQ(response.status, c.status);
    if (c.status == 304) {
      EXPECT_EQ(response.body, "");
      // A 304 has no body but still names the version that the client may keep using.
      EXPECT_EQ(response.Header("ETag"), etag);
    }
  }
}

TEST_F(StaticTest, HeadRequests) {
  auto response = client_.Send("HEAD", "/images/logo.png");
  EXPECT_EQ(response.status, 200);
  // The length is that of the full file although no body arrives; ServeFile treats HEAD like GET
  // when it answers 200.
  EXPECT_EQ(response.Header("Content-Length"), std::to_string(FileData("images/logo.png").size()));
  EXPECT_EQ(response.body, "");
}

// Holds for the built console and for the page that stands in for it, so the test does not depend
// on the console having been built.
TEST(ConsoleTreeTest, HasAnEntryPage) {
  const File* entry = ConsoleTree().Find("index.html");
  // ASSERT and not EXPECT, because the next line dereferences entry.
  ASSERT_NE(entry, nullptr);
  EXPECT_NE(entry->data.find("<html"), std::string_view::npos);
}

}  // namespace
}  // namespace static_files
