// JSON forms of the records and statistics results.
#include "db/json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

namespace db {
namespace {

// A write error is a non-fatal test failure here, so the text is still returned and the caller's
// comparison runs as well.
template <class T>
std::string Json(const T& v) {
  std::string out;
  common::Error err = WriteJson(v, &out);
  EXPECT_FALSE(err) << err.Message();
  return out;
}

// The top-level keys of a JSON object text, in order.
std::vector<std::string> Keys(const std::string& text) {
  std::vector<std::string> keys;
  // ordered_json keeps the keys as they stand in the text. The plain nlohmann::json sorts them,
  // which would hide a member written in the wrong place.
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(text);
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

// Takes seconds since the Unix epoch, nanoseconds and the zone offset in seconds; 10800 is +03:00.
common::Time T(int64_t seconds, int32_t nanos = 0, int32_t offset = 0) {
  return common::Time{seconds, nanos, offset};
}

// The ids are set on purpose: comparing the whole text shows that neither their keys nor their
// values get out. A store's unset zone and hours, by contrast, stay in the object as null.
TEST(JsonRecords, CatalogueRecordsHideCashServerIds) {
  CashWithStore c;
  c.Id = 1;
  c.Name = "Касса \"1\"";
  c.StoreId = 2;
  c.Address = "10.0.0.1";
  c.CsCashId = NullString::Of("c-1");
  c.Store = "Центр";
  c.CsStoreId = NullString::Of("s-1");
  EXPECT_EQ(Json(c),
            R"({"id":1,"name":"Касса \"1\"","storeid":2,"address":"10.0.0.1","store":"Центр"})");
  Store s;
  s.Id = 3;
  s.Name = "Юг";
  s.CsStoreid = NullString::Of("x");
  EXPECT_EQ(Json(s), R"({"id":3,"name":"Юг","zone":null,"hours":null})");
}

TEST(JsonRecords, StoreTimeIsTheZoneNameAndTheHoursObject) {
  Store s;
  s.Id = 3;
  s.Name = "Юг";
  s.Zone = NullString::Of("Europe/Moscow");
  hours::OpeningHours& h = s.Hours.emplace();
  // Spans count minutes from midnight: 8 * 60 = 480 is written as 08:00 and 22 * 60 = 1320 as
  // 22:00.
  h.week[0] = hours::Span{8 * 60, 22 * 60};
  // A default Span is the whole day, 00:00 to 24:00. It differs from a day without a span, which
  // is written as null like days 1 to 5 here.
  h.week[6] = hours::Span{};
  // An exception without a span keeps its date and writes "day" as null.
  h.exceptions.push_back({*hours::ParseDate("2027-01-01"), std::nullopt});
  const std::string text = Json(s);
  EXPECT_EQ(text, R"({"id":3,"name":"Юг","zone":"Europe/Moscow","hours":{"week":)"
                  R"([{"open":"08:00","close":"22:00"},null,null,null,null,null,)"
                  R"({"open":"00:00","close":"24:00"}],"exceptions":[{"date":"2027-01-01","day":null}]}})");
  // The object reads back as the same hours.
  hours::OpeningHours back;
  // Parse returns an error that is false on success, hence ASSERT_FALSE; a failure stops the test
  // before back is compared.
  ASSERT_FALSE(hours::Parse(nlohmann::json::parse(text)["hours"], &back));
  EXPECT_EQ(back, h);
}

TEST(JsonRecords, CollectedRecords) {
  Ad ad;
  ad.Id = 1;
  ad.Cashid = 2;
  // 250000000 ns is a quarter of a second and is written as .25, without the trailing zeros.
  ad.Date = T(1714557600, 250000000);
  ad.Duration = 1500000000;
  ad.Name = "n";
  ad.Path = "/p";
  ad.Index = 4;
  ad.TargetDuration = 5;
  ad.ScreenIndex = -1;
  EXPECT_EQ(Json(ad),
            R"({"id":1,"cashid":2,"date":"2024-05-01T10:00:00.25Z","duration":1500000000,)"
            R"("name":"n","path":"/p","index":4,"target_duration":5,"screen_index":-1})");
  // The text above has no playlist_name because the name was empty; once set, it becomes the last
  // key.
  ad.PlaylistName = "P";
  // The same instant as before with an offset of 10800 s: 10:00 UTC is written as local time 13:00
  // with +03:00, not converted back to Z.
  ad.Date = T(1714557600, 0, 10800);
  std::string with_playlist = Json(ad);
  EXPECT_EQ(Keys(with_playlist).back(), "playlist_name");
  EXPECT_NE(with_playlist.find(R"("date":"2024-05-01T13:00:00+03:00")"), std::string::npos);

  // The first two values, 7 and 8, have no key in the output; just code, type and sum are written.
  DocumentPayment p{7, 8, 1, 2, 300};
  EXPECT_EQ(Json(p), R"({"code":1,"type":2,"sum":300})");

  Document d;
  d.Payments = {p, p};
  // The largest uint64_t. Passing it through a signed integer would make it negative and through a
  // double would lose digits, so the exact text is checked below.
  d.Sum = 18446744073709551615u;
  std::string doc = Json(d);
  EXPECT_EQ(Keys(doc),
            (std::vector<std::string>{
                "id", "cashid", "date", "duration", "duration_forming", "duration_payment",
                "duration_processing", "duration_access_test", "duration_attendant_mode", "sum",
                "payments", "positions", "help", "cashier", "bags", "client_card", "closed"}));
  EXPECT_NE(doc.find(R"("sum":18446744073709551615,"payments":[{"code":1,"type":2,"sum":300},)"
                     R"({"code":1,"type":2,"sum":300}],"positions":0,"help":false)"),
            std::string::npos)
      << doc;
  // An absent time is the zero time.
  EXPECT_NE(doc.find(R"("date":"0001-01-01T00:00:00Z")"), std::string::npos) << doc;

  // A default record writes its zero and false values too, so the full key list can be checked
  // without filling anything in.
  EXPECT_EQ(Keys(Json(Position())),
            (std::vector<std::string>{"id", "cashid", "date", "in_cashier", "in_edit", "barcode",
                                      "fractional", "from_scales", "visualverify",
                                      "bypass_weightcontrol", "min_age", "fuzzy_weight",
                                      "low_weight", "wrong_weight", "not_found",
                                      "duration_weighting", "duration_adding", "duration_placed"}));
  Intervention in;
  // Neither 9 nor the check status is tested against known values on writing: a record keeps its
  // plain number, unlike the breakdown by type in the statistics.
  in.Type = 9;
  in.CheckStatus = 7;
  in.Message = "a\\b\n\x01";
  EXPECT_EQ(Json(in), R"({"id":0,"cashid":0,"date":"0001-01-01T00:00:00Z","type":9,)"
                      R"("duration_access_test":0,"duration_attendant_mode":0,"check_status":7,)"
                      R"("message":"a\\b\n\u0001"})");
  // 5 ns needs all nine fraction digits, .000000005, whereas a time of whole seconds has no
  // fraction at all.
  Session session{1, 2, T(0), T(1, 5)};
  EXPECT_EQ(Json(session), R"({"id":1,"cashid":2,"begin":"1970-01-01T00:00:00Z",)"
                           R"("end":"1970-01-01T00:00:01.000000005Z"})");
}

TEST(JsonRecords, TextIsAlwaysValidJson) {
  Store s;
  // Mixes two bytes that can start nothing, a lead byte followed by a space, a three-byte sequence
  // cut after two bytes, a valid four-byte character and 0x7f. The cut sequence gives two
  // replacement characters, one for each byte, and the last two items pass unchanged.
  s.Name = std::string("ok \xff\xfe bad \xd0 end \xe2\x82 \xf0\x9f\x98\x80 \x7f");
  std::string text = Json(s);
  // Every byte that starts no valid sequence becomes one U+FFFD.
  EXPECT_EQ(nlohmann::json::parse(text)["name"].get<std::string>(),
            "ok \uFFFD\uFFFD bad \uFFFD end \uFFFD\uFFFD \U0001F600 \x7f");
}

// The key list ends with "messages" because Bounds is not set; a result with bounds would have one
// more key after it.
TEST(JsonStats, StatsIsOneFlatObject) {
  Stats st;
  st.Ad.Sum = 6;
  st.Ad.Avg = 3;
  st.Ad.Min = 2;
  st.Ad.Max = 4;
  st.Ad.Count = 3;
  st.Interventions = 4;
  st.PositionFractional = 0.25;
  // Doubles are written with the digits needed to read them back: 1.0 / 3 has sixteen, 1e-7 takes
  // the exponent form, and the whole value 1 has no decimal point.
  st.PositionNotFound = 1.0 / 3;
  st.PositionLowWeight = 1e-7;
  st.PositionWrongWeight = 1;
  // Inserted out of order to show that the map decides the order: "a", "b", then "Я", whose first
  // UTF-8 byte lies above ASCII.
  st.Messages["b"] = std::make_shared<BaseInterventionStats>();
  st.Messages["a"] = std::make_shared<BaseInterventionStats>();
  // An absent block keeps its key and is written as null.
  st.Messages["Я"] = nullptr;
  std::string text = Json(st);
  EXPECT_EQ(Keys(text), (std::vector<std::string>{"ad",
                                                  "document",
                                                  "document_forming",
                                                  "document_payment",
                                                  "document_processing",
                                                  "document_access_test",
                                                  "document_attendant_mode",
                                                  "interventions",
                                                  "access_test",
                                                  "attendant_mode",
                                                  "position_weighting",
                                                  "position_adding",
                                                  "position_placed",
                                                  "position_fractional",
                                                  "position_weight_from_scales",
                                                  "position_visualverify",
                                                  "position_bypass_weightcontrol",
                                                  "position_fuzzy_weight",
                                                  "position_low_weight",
                                                  "position_wrong_weight",
                                                  "position_not_found",
                                                  "session",
                                                  "messages"}));
  EXPECT_NE(text.find(R"("ad":{"duration_sum":6,"duration_avg":3,"duration_min":2,)"
                      R"("duration_max":4,"count":3})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("position_fractional":0.25,"position_weight_from_scales":0,)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("position_low_weight":1e-7,"position_wrong_weight":1,)"
                      R"("position_not_found":0.3333333333333333,)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("messages":{"a":{"interventions":0,"access_test":{)"), std::string::npos);
  EXPECT_NE(text.find(R"(},"Я":null})"), std::string::npos) << text;
  EXPECT_EQ(Keys(nlohmann::ordered_json::parse(text)["messages"].dump()),
            (std::vector<std::string>{"a", "b", "Я"}));
}

TEST(JsonStats, DoublesRoundTrip) {
  // The values include the smallest subnormal, 5e-324, and fractions with no exact binary form.
  // They are compared without a tolerance, so one digit too few in the writer fails the test.
  for (double d : {0.1, 1.0 / 3, 2.0 / 3, 0.999999999999, 1e-6, 5e-324, 1e21, 123456.789}) {
    BasePositionStats p;
    p.PositionFractional = d;
    double back = nlohmann::json::parse(Json(p))["position_fractional"].get<double>();
    EXPECT_EQ(back, d);
  }
}

TEST(JsonStats, BreakdownsAndPerTerminalRows) {
  // Without data the list and the map are still written, as [] and {}, so a client finds the same
  // keys in an empty answer.
  AdStatsName empty;
  EXPECT_EQ(Json(empty),
            R"({"ad":{"duration_sum":0,"duration_avg":0,"duration_min":0,"duration_max":0,)"
            R"("count":0},"cashs":[],"playlists":{}})");

  DocumentStats docs;
  auto row = std::make_shared<BaseDocumentStatsWithCash>();
  row->Cash.Id = 5;
  row->Cash.Name = "К";
  row->Cash.StoreId = 6;
  row->Cash.Store = "М";
  row->Cash.Address = "1.2.3.4";
  // The id must stay hidden in a row of statistics as well, where the terminal's members are
  // written into the block's object.
  row->Cash.CsCashId = NullString::Of("hidden");
  docs.Cashs.push_back(row);
  std::string text = Json(docs);
  auto element = nlohmann::ordered_json::parse(text)["cashs"][0];
  // The block's six members come first, then the terminal's, all on one level with no nested
  // object for the terminal.
  EXPECT_EQ(Keys(element.dump()),
            (std::vector<std::string>{"document", "document_forming", "document_payment",
                                      "document_processing", "document_access_test",
                                      "document_attendant_mode", "id", "name", "storeid", "address",
                                      "store"}));

  CashSessionList sessions;
  // The entry lasts 1.5 s, yet the session totals stay 0: the writer copies what the result holds
  // and sums nothing from the list.
  sessions.Sessions.push_back(std::make_shared<BaseSessionEntry>(
      BaseSessionEntry{T(1714557600), T(1714557601, 500000000), 1500000000}));
  EXPECT_EQ(Json(sessions), R"({"session":{"duration_sum":0,"duration_avg":0,"duration_min":0,)"
                            R"("duration_max":0},"sessions":[{"begin":"2024-05-01T10:00:00Z",)"
                            R"("end":"2024-05-01T10:00:01.5Z","duration":1500000000}]})");

  MessageStatsText by_text;
  by_text.Cashs.push_back(std::make_shared<BaseInterventionStatsWithCash>());
  EXPECT_EQ(Keys(nlohmann::ordered_json::parse(Json(by_text))["cashs"][0].dump()),
            (std::vector<std::string>{"interventions", "access_test", "attendant_mode", "id",
                                      "name", "storeid", "address", "store"}));
  // Default results are enough to check the key order, since empty breakdowns are written too.
  // Each view leaves out its own dimension: the playlist view lists names but has no "playlists".
  EXPECT_EQ(Keys(Json(AdStatsPlaylist())), (std::vector<std::string>{"ad", "cashs", "names"}));
  EXPECT_EQ(Keys(Json(AdStats())), (std::vector<std::string>{"ad", "names", "playlists"}));
  EXPECT_EQ(Keys(Json(PositionStats())).back(), "cashs");
  EXPECT_EQ(Keys(Json(SessionStats())), (std::vector<std::string>{"session", "cashs"}));
  EXPECT_EQ(Keys(Json(MessageStats())).back(), "messages");
  EXPECT_EQ(Keys(Json(InterventionTypeStats())).back(), "cashs");
  // A base block on its own has just its six timing blocks, with no "cashs" list.
  EXPECT_EQ(Keys(Json(BaseDocumentStats())).size(), 6u);
}

TEST(JsonStats, InterventionTypesByName) {
  InterventionStats st;
  st.Interventions = 3;
  // Rows without a breakdown give an empty object, and the total of 3 stands by itself.
  EXPECT_NE(Json(st).find(R"("types":{})"), std::string::npos);
  // The numeric types come out under their names, 0 as "dialog" and 3 as "help", sorted by name
  // rather than by number.
  st.Types[3] = std::make_shared<BaseInterventionStats>();
  st.Types[0] = std::make_shared<BaseInterventionStats>();
  st.Types[0]->Interventions = 2;
  std::string text = Json(st);
  EXPECT_EQ(Keys(text),
            (std::vector<std::string>{"interventions", "access_test", "attendant_mode", "types"}));
  auto types = nlohmann::ordered_json::parse(text)["types"];
  EXPECT_EQ(Keys(types.dump()), (std::vector<std::string>{"dialog", "help"}));
  EXPECT_EQ(types["dialog"]["interventions"], 2);

  // Types outside the known seven are left out of the breakdown.
  for (InterventionType unknown : {9, -1, 7}) {
    // A fresh copy for each value, so that every unknown type is tested alone. 7 and -1 lie just
    // outside the range of 0 to 6.
    InterventionStats other = st;
    other.Types[unknown] = std::make_shared<BaseInterventionStats>();
    // Comparing the whole text shows that the extra row leaves no trace, neither a key such as
    // "unknown" nor a change in the totals.
    EXPECT_EQ(Json(other), text) << unknown;
  }
}

TEST(JsonRead, CatalogueBodies) {
  CashWithStore c;
  // Set beforehand so that the body's cs_cashid "x" would show if it were read; "keep" must
  // survive.
  c.CsCashId = NullString::Of("keep");
  ASSERT_FALSE(ReadJson(
      nlohmann::json::parse(R"({"id":5,"name":"Касса","storeid":9223372036854775807,)"
                            R"("address":"1.2.3.4","store":"М","cs_cashid":"x","extra":[1]})"),
      &c));
  EXPECT_EQ(c.Id, 5);
  EXPECT_EQ(c.Name, "Касса");
  // The int64_t maximum is the largest id accepted; the list of bad bodies holds the next number
  // up.
  EXPECT_EQ(c.StoreId, 9223372036854775807);
  EXPECT_EQ(c.Address, "1.2.3.4");
  EXPECT_EQ(c.Store, "М");
  EXPECT_EQ(c.CsCashId, NullString::Of("keep"));

  // Null members and a null body leave the record as it was.
  ASSERT_FALSE(ReadJson(nlohmann::json::parse(R"({"name":null})"), &c));
  EXPECT_EQ(c.Name, "Касса");
  ASSERT_FALSE(ReadJson(nlohmann::json(nullptr), &c));

  // 1e3 is refused although its value is whole, because the parser makes it a floating-point
  // number. The last two bodies are valid JSON but no objects, so they fail before any field is
  // looked at.
  const char* bad[] = {
      R"({"id":"5"})",
      R"({"id":1.5})",
      R"({"id":1e3})",
      R"({"id":true})",
      R"({"name":5})",
      R"({"store":["x"]})",
      R"({"storeid":9223372036854775808})",
      R"([1])",
      R"("text")",
  };
  for (const char* body : bad) {
    // The snapshot is taken in each round, so a body that changed the record is reported under its
    // own text.
    CashWithStore before = c;
    EXPECT_TRUE(ReadJson(nlohmann::json::parse(body), &c)) << body;
    EXPECT_EQ(c.Name, before.Name);
    EXPECT_EQ(c.Id, before.Id);
  }
  CashWithStore partial = c;
  // A good name beside a bad address: the name must not be kept when the address fails.
  EXPECT_TRUE(ReadJson(nlohmann::json::parse(R"({"name":"new","address":1})"), &partial));
  EXPECT_EQ(partial.Name, "Касса") << "a failed read changes nothing";

  Store s;
  // Reading checks the JSON type and the int64_t range only, so a negative id gets through; other
  // rules are left to the caller.
  ASSERT_FALSE(ReadJson(nlohmann::json::parse(R"({"id":-2,"name":"Юг"})"), &s));
  EXPECT_EQ(s.Id, -2);
  EXPECT_EQ(s.Name, "Юг");
  EXPECT_TRUE(ReadJson(nlohmann::json::parse(R"({"name":{}})"), &s));
  // A store's time is the store routes' to read: ReadJson passes it over.
  Store timed;
  // The hours here would be of the wrong shape, yet the read succeeds, since neither key is looked
  // at and both fields stay unset.
  ASSERT_FALSE(ReadJson(
      nlohmann::json::parse(R"({"name":"Юг","zone":"Europe/Moscow","hours":{"week":1}})"),
      &timed));
  EXPECT_EQ(timed.Name, "Юг");
  EXPECT_FALSE(timed.Zone.Valid);
  EXPECT_FALSE(timed.Hours);
}

}  // namespace
}  // namespace db
