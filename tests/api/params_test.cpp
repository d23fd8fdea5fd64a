// Parsing of what a request brings: bodies and the cash-server
// address and credentials.
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "api/cashserver.h"
#include "api/handler.h"
#include "api/types.h"
#include "api/wrappers.h"

namespace api {
namespace {

TEST(CashServerAddress, AHostAndAPortOnly) {
  const struct {
    const char* typed;
    const char* url;  // null: refused
  } cases[] = {
      {"10.0.0.5", "http://10.0.0.5:8080"},
      {"10.0.0.5:9000", "http://10.0.0.5:9000"},
      {"cs.shop-1.example", "http://cs.shop-1.example:8080"},
      {"http://srv:9000", "http://srv:9000"},
      {"Http://srv/", "http://srv:8080"},
      {"[::1]:9000", "http://[::1]:9000"},
      {"[::1]", "http://[::1]:8080"},
      {"srv:65535", "http://srv:65535"},
      {"srv/base", nullptr},
      {"srv:9000/base", nullptr},
      {"srv//", nullptr},
      {"srv?x", nullptr},
      {"u:p@srv", nullptr},
      {"https://srv", "https://srv:8080"},
      {"HTTPS://srv:9443/", "https://srv:9443"},
      {"https://[::1]:9443", "https://[::1]:9443"},
      {"ftp://srv", nullptr},
      {"http://http://srv", nullptr},
      {"https://http://srv", nullptr},
      {"srv:", nullptr},
      {"srv:abc", nullptr},
      {"srv:0", nullptr},
      {"srv:008080", nullptr},
      {"srv:+80", nullptr},
      {"[::1]:", nullptr},
      {"[zz]", nullptr},
      {"", nullptr},
      {"srv name", nullptr},
  };
  for (const auto& c : cases) {
    std::string url;
    common::Error err = cashServerBaseUrl(c.typed, &url);
    if (c.url == nullptr) {
      EXPECT_TRUE(err.Is(errCashServerBadUrl)) << c.typed << " -> " << url;
    } else {
      EXPECT_TRUE(err.ok()) << c.typed;
      EXPECT_EQ(url, c.url) << c.typed;
    }
  }
}

TEST(CashServerAddress, CredentialsAreLeftOutOfLoggedUrls) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://user:secret@srv:8080/CSrest", "http://srv:8080/CSrest"},
      {"http://secret@srv", "http://srv"},
      {"http://a@b:c@srv/x?y=@z", "http://srv/x?y=@z"},
      {"http://srv:8080/base/a@b", "http://srv:8080/base/a@b"},
      {"http://srv?q=a@b", "http://srv?q=a@b"},
      {"http://http://user:pw@srv", "http://http://srv"},
      {"user:pw@srv/x", "srv/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutCredentials(c.url), c.shown) << c.url;
}

TEST(CashServerAuthorization, Base64AndBasic) {
  // RFC 4648, section 10.
  const struct {
    const char* in;
    const char* out;
  } vectors[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}};
  for (const auto& v : vectors) EXPECT_EQ(base64Encode(v.in), v.out) << v.in;
  EXPECT_EQ(base64Encode(std::string("\xff\xfe\x00", 3)), "//4A");
  EXPECT_EQ(authorizationBasic("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(authorizationBasic("админ", "пароль:1"), "Basic 0LDQtNC80LjQvTrQv9Cw0YDQvtC70Yw6MQ==");
}

TEST(StatsRequest, ReadsTimesWithOffsets) {
  baseStatsRequest r;
  ASSERT_TRUE(ReadJson(nlohmann::json::parse(R"({"from":"2024-05-01T00:00:00+03:00",
      "to":"2024-05-02T00:00:00.5Z","other":[1]})"),
                       &r)
                  .ok());
  // The same instant, held in UTC as the stored dates are.
  EXPECT_EQ(r.From.seconds, 1714510800);
  EXPECT_EQ(r.From.offset, 0);
  EXPECT_EQ(r.To.seconds, 1714608000);
  EXPECT_EQ(r.To.nanos, 500000000);
  EXPECT_EQ(r.To.offset, 0);

  // Beyond the years the stored form writes: their first or last instant.
  baseStatsRequest edges;
  ASSERT_TRUE(ReadJson(nlohmann::json::parse(R"({"from":"0001-01-01T00:00:00+01:00",
      "to":"9999-12-31T23:00:00-05:00"})"),
                       &edges)
                  .ok());
  EXPECT_TRUE(edges.From.IsZero());
  EXPECT_EQ(common::FormatRfc3339(edges.To), "9999-12-31T23:59:59.999999999Z");

  baseStatsRequest zero;
  ASSERT_TRUE(ReadJson(nlohmann::json::parse(R"({"from":null})"), &zero).ok());
  EXPECT_TRUE(zero.From.IsZero());
  EXPECT_TRUE(zero.To.IsZero());
}

TEST(TrendRequest, BoundsAreInstants) {
  const struct {
    const char* body;
    const char* tz;
  } cases[] = {
      {R"({"from":"2024-05-01T00:00:00+03:00","to":"2024-05-02T00:00:00+03:00"})", ""},
      {R"({"from":"2024-05-01T00:00:00+03:00","to":"2024-05-02T00:00:00+03:00",
           "tz":"Europe/Moscow"})",
       "Europe/Moscow"},
  };
  for (const auto& c : cases) {
    trendRequest r;
    ASSERT_TRUE(ReadJson(nlohmann::json::parse(c.body), &r).ok()) << c.body;
    EXPECT_EQ(r.Tz, c.tz);
    EXPECT_EQ(r.From.seconds, 1714510800);
    EXPECT_EQ(r.To.seconds, 1714510800 + 86400);
    // Read as the same instants in UTC, the stored dates' form.
    EXPECT_EQ(r.From.offset, 0);
    EXPECT_EQ(r.To.offset, 0);
  }
}

TEST(StatsRequest, RejectsWhatIsNotAnRfc3339Time) {
  for (const char* body :
       {R"({"from":"2024-05-01"})", R"({"to":"2024-05-01 10:00:00Z"})", R"({"from":1714510800})",
        R"({"to":true})", R"({"from":{}})", R"([])", R"("2024-05-01T00:00:00Z")"}) {
    baseStatsRequest r;
    EXPECT_FALSE(ReadJson(nlohmann::json::parse(body), &r).ok()) << body;
  }
}

TEST(ImportRequest, EveryFieldIsRequired) {
  stats::Connections connections;
  handler h(nullptr, connections, nullptr);
  const struct {
    const char* body;
    bool read;
    bool valid;
  } cases[] = {
      {R"({"address":"a","user":"u","password":"p"})", true, true},
      {R"({"address":"a","user":"u","password":""})", true, false},
      {R"({"address":"a","user":"u"})", true, false},
      {R"({"address":"","user":"u","password":"p"})", true, false},
      {R"({"address":"a","user":null,"password":"p"})", true, false},
      {R"({"address":"a","user":"u","password":5})", false, false},
  };
  for (const auto& c : cases) {
    cashAddCsRequest r;
    const bool read = ReadJson(nlohmann::json::parse(c.body), &r).ok();
    EXPECT_EQ(read, c.read) << c.body;
    if (read) {
      EXPECT_EQ(h.Validate(r).ok(), c.valid) << c.body;
    }
  }
  // Records without rules always pass.
  EXPECT_TRUE(h.Validate(baseStatsRequest{}).ok());
  EXPECT_TRUE(h.Validate(db::CashWithStore{}).ok());
}

TEST(CashServerLists, NullEntriesAreEmptyAndOtherTypesFail) {
  std::vector<csCash> cashes;
  ASSERT_TRUE(ReadJson(nlohmann::json::parse(R"([{"id":"1","name":"К1","parentId":"s",
      "ip":"10.0.0.1","type":"SST"},null,{"id":"2"}])"),
                       &cashes)
                  .ok());
  ASSERT_EQ(cashes.size(), 3u);
  EXPECT_EQ(cashes[0].Name, "К1");
  EXPECT_EQ(cashes[0].Ip, "10.0.0.1");
  EXPECT_TRUE(cashes[1].Id.empty());
  EXPECT_EQ(cashes[2].Id, "2");
  EXPECT_TRUE(cashes[2].Ip.empty());

  for (const char* body : {R"({"id":"1"})", R"([1])", R"([{"id":1}])", R"([{"ip":["x"]}])"}) {
    EXPECT_FALSE(ReadJson(nlohmann::json::parse(body), &cashes).ok()) << body;
  }
  std::vector<csKeyValue> shops;
  EXPECT_FALSE(ReadJson(nlohmann::json::parse(R"([{"key":"1","value":2}])"), &shops).ok());
  ASSERT_TRUE(ReadJson(nlohmann::json::parse(R"([{"key":"1","value":"М"},null])"), &shops).ok());
  EXPECT_EQ(shops.size(), 2u);

  csError e;
  EXPECT_FALSE(ReadJson(nlohmann::json::parse(R"({"errorCode":"x"})"), &e).ok());
  ASSERT_TRUE(ReadJson(nlohmann::json::parse(R"({"errorCode":401,"errorClassName":"A",
      "url":"/u","message":"m"})"),
                       &e)
                  .ok());
  EXPECT_EQ(e.ErrorCode, 401);
  EXPECT_EQ(e.ErrorClassName, "A");
  EXPECT_EQ(e.Message, "m");
}

}  // namespace
}  // namespace api
