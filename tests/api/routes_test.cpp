// Every API route against the real server: success shapes on a seeded
// database, and each failure with its status, code and message.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api_client.h"
#include "seeded_server.h"
#include "server_process.h"

namespace apitest {
namespace {

using testsupport::ServerProcess;
using Keys_t = std::vector<std::string>;

// Compared as a whole string with the answers' Content-Type, for successes, failures and refused
// cross-site calls alike, so a change of spacing or letter case in the charset part fails the
// tests.
constexpr const char* kJsonType = "application/json; charset=UTF-8";
// The whole UTC day that holds the seeded records of 2024, which lie between 09:00 and 12:20 at
// the latest. The rows that send it count everything of that day and leave out the intervention of
// 2023.
constexpr const char* kMay1 = R"({"from":"2024-05-01T00:00:00Z","to":"2024-05-02T00:00:00Z"})";
// Holds only an intervention of a type outside the known seven.
constexpr const char* kJan2023 = R"({"from":"2022-12-31T00:00:00Z","to":"2023-01-02T00:00:00Z"})";

// An array and not a pointer, because it is a template argument of SeededSuite: a pointer to a
// string literal is not allowed there, while an array with static storage is. The expected values
// below are worked out from these rows. Terminal 7 has no records and store 2 has no terminals,
// which gives the "never" state and the zero count of terminals. Durations are in nanoseconds: the
// half-hour session must come back as 1800000000000.
constexpr char kSeed[] = R"sql(
INSERT INTO store(storeid, name) VALUES (1, 'Магазин 1'), (2, 'Магазин 2');
INSERT INTO cash(cashid, name, storeid, address) VALUES
  (1, 'Касса 1', 1, '10.0.0.1'), (2, 'Касса 2', 1, '10.0.0.2'), (7, 'Касса 7', 1, '10.0.0.7');
INSERT INTO ad(cashid, date, duration, name, path, number, target_duration, screen_index,
               playlist_name) VALUES
  (1, '2024-05-01 10:00:00+00:00', 2000000000, 'Реклама А', '/a.mp4', 1, 2000000000, 0, 'P1'),
  (2, '2024-05-01 11:00:00+00:00', 4000000000, 'Реклама А', '/a.mp4', 1, 4000000000, 0, ''),
  (1, '2024-05-01 12:00:00+00:00', 6000000000, 'Реклама Б', '/b.mp4', 2, 6000000000, 0, 'P1');
INSERT INTO document(id, cashid, date, duration, duration_forming, duration_payment,
                     duration_processing, duration_access_test, duration_attendant_mode, sum,
                     positions, help, cashier, bags, client_card, closed) VALUES
  (1, 1, '2024-05-01 10:05:00+00:00', 60000000000, 30000000000, 20000000000, 10000000000, 0, 0,
   15000, 2, 0, 0, 1, 0, 1);
INSERT INTO document_payment(docid, code, type, sum) VALUES (1, 1, 1, 15000);
INSERT INTO intervention(cashid, date, type, duration_access_test, duration_attendant_mode,
                         check_status, message) VALUES
  (1, '2024-05-01 10:10:00+00:00', 3, 1000000000, 5000000000, 1, 'Позовите кассира'),
  (2, '2024-05-01 10:20:00+00:00', 1, 2000000000, 3000000000, 1, 'Ошибка веса'),
  (1, '2023-01-01 10:00:00+00:00', 9, 0, 0, 0, '');
INSERT INTO position(cashid, date, incashier, inedit, barcode, fractional, fromscales,
                     visualverify, bypassweightcontrol, min_age, fuzzyweight, lowweight,
                     wrongweight, notfound, duration_weighting, duration_adding,
                     duration_placed) VALUES
  (1, '2024-05-01 10:06:00+00:00', 0, 0, '4600000000001', 1, 1, 0, 0, 0, 0, 0, 0, 0,
   1000000000, 2000000000, 500000000),
  (1, '2024-05-01 10:07:00+00:00', 0, 0, '4600000000002', 0, 0, 0, 0, 0, 0, 0, 0, 0,
   0, 1000000000, 500000000);
INSERT INTO session(cashid, begin, end) VALUES
  (1, '2024-05-01 09:00:00+00:00', '2024-05-01 09:30:00+00:00');
)sql";

// The key lists are compared with Keys() as vectors, so the order of the members counts as well as
// their names. A member added to an answer has to be added here at the same place.
const Keys_t kCashKeys = {"id", "name", "storeid", "address", "store"};
// The members of a single store. Elements of the store list have "cashs" besides, so this list
// does not fit them.
const Keys_t kStoreKeys = {"id", "name", "zone", "hours"};
// The top-level members of one terminal's state. Its first five are those of kCashKeys in the same
// order.
const Keys_t kStateKeys = {"id",          "name",     "storeid", "address",    "store",
                           "state",       "since",    "peer",    "last_cycle", "last_record",
                           "clock_ahead", "store_open", "open_silence", "delivering", "problem",
                           "received", "newest"};
// Stands alone for a terminal's document route, takes "cashs" behind it for /api/document, and
// forms a part of kStatsKeys. A new document member therefore changes three kinds of expected
// answers at once.
const Keys_t kDocumentKeys = {"document",
                              "document_forming",
                              "document_payment",
                              "document_processing",
                              "document_access_test",
                              "document_attendant_mode"};
// One expected member for each position figure, shared by the position routes and the full
// statistics in the same order.
const Keys_t kPositionKeys = {"position_weighting",
                              "position_adding",
                              "position_placed",
                              "position_fractional",
                              "position_weight_from_scales",
                              "position_visualverify",
                              "position_bypass_weightcontrol",
                              "position_fuzzy_weight",
                              "position_low_weight",
                              "position_wrong_weight",
                              "position_not_found"};
// The base of the intervention, type and message answers. Each of these routes adds its own
// breakdown member at the end through concat().
const Keys_t kInterventionKeys = {"interventions", "access_test", "attendant_mode"};

// Joins the parts in the order given and drops no duplicates, so the result can be compared
// directly with the member order of an answer.
Keys_t concat(std::initializer_list<Keys_t> parts) {
  Keys_t all;
  for (const Keys_t& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Built at start-up from the lists above. Objects of one source file are initialised in the order
// of their definitions, so this one must stay below the lists it copies; moved above them, it
// would read vectors not yet constructed.
const Keys_t kStatsKeys =
    concat({{"ad"}, kDocumentKeys, kInterventionKeys, kPositionKeys, {"session", "messages"}});

// The server on a database seeded with a small catalogue and records of
// 2024-05-01, shared by the read-only cases.
using SeededApi = SeededSuite<kSeed>;

// One request that must succeed and one value to look for in its answer. A route that needs
// several values checked gets several rows with the same target.
struct SuccessCase {
  const char* target;
  const char* body;
  // Top-level members of the answer in their exact order. Nested objects are not covered by it.
  Keys_t keys;
  // A value that tells the route's storage operation was the right one.
  const char* pointer;
  // Held as Json so that one table can expect numbers, strings, null, empty arrays and empty
  // objects.
  Json want;
};

// Sends the rows to the shared seeded server. None of them may change the database, since the
// other cases of this suite use the same one.
TEST_F(SeededApi, EveryRouteAnswersItsShape) {
  // Expected values follow from kSeed. Terminal 1 has two of the three ads, 2000000000 +
  // 6000000000 = 8000000000 ns in sum, and one of its two positions is fractional, hence 0.5. The
  // list route given "not even json" still answers 200: it takes its filter from the query and
  // does not depend on the body. "+7" in a path is read as the number 7.
  const SuccessCase cases[] = {
      {"/api/cash/list", "", {"list"}, "/list/2/name", "Касса 7"},
      {"/api/cash/list", "not even json", {"list"}, "/list/0/id", 1},
      {"/api/cash/list?q=%D0%9A%D0%B0%D1%81%D1%81%D0%B0%202",
       "",
       {"list"},
       "/list/0/address",
       "10.0.0.2"},
      {"/api/cash/1", "", kCashKeys, "/store", "Магазин 1"},
      // Without calls since the start: offline with records stored, else never.
      {"/api/cash/state",
       "",
       {"now", "list", "unknown"},
       "/list/1/newest/intervention",
       "2024-05-01T10:20:00Z"},
      {"/api/cash/state?q=%D0%BA%D0%B0%D1%81%D1%81%D0%B0%207",
       "",
       {"now", "list", "unknown"},
       "/list/0/state",
       "never"},
      {"/api/cash/1/state", "", kStateKeys, "/state", "offline"},
      {"/api/cash/1/state", "", kStateKeys, "/newest/ad", "2024-05-01T12:00:00Z"},
      {"/api/cash/1/state", "", kStateKeys, "/since", nullptr},
      {"/api/cash/7/state", "", kStateKeys, "/state", "never"},
      {"/api/cash/+7", "", kCashKeys, "/name", "Касса 7"},
      {"/api/cash/1/stats", kMay1, kStatsKeys, "/ad/count", 2},
      {"/api/cash/1/ad", kMay1, {"ad", "names", "playlists"}, "/ad/duration_sum", 8000000000},
      {"/api/cash/1/document", kMay1, kDocumentKeys, "/document/duration_sum", 60000000000},
      {"/api/cash/1/position", kMay1, kPositionKeys, "/position_fractional", 0.5},
      {"/api/cash/1/intervention", kMay1, concat({kInterventionKeys, {"types"}}),
       "/types/help/interventions", 1},
      {"/api/cash/2/message", kMay1, concat({kInterventionKeys, {"messages"}}),
       "/messages/Ошибка веса/interventions", 1},
      {"/api/cash/1/session",
       kMay1,
       {"session", "sessions"},
       "/sessions/0/duration",
       1800000000000},
      {"/api/store/list", "", {"list"}, "/list/1/name", "Магазин 2"},
      {"/api/store/list", "", {"list"}, "/list/0/cashs", 3},
      {"/api/store/list", "", {"list"}, "/list/1/cashs", 0},
      // "магазин 2": letter case is ignored.
      {"/api/store/list?q=%D0%BC%D0%B0%D0%B3%D0%B0%D0%B7%D0%B8%D0%BD%202",
       "",
       {"list"},
       "/list/0/name",
       "Магазин 2"},
      {"/api/store/2", "", kStoreKeys, "/name", "Магазин 2"},
      {"/api/stats", kMay1, kStatsKeys, "/ad/count", 3},
      {"/api/stats", "", kStatsKeys, "/ad/count", 0},  // zero instant to zero instant
      // A bound is an instant, whatever its offset: 07:30Z.
      {"/api/stats", R"({"from":"2024-05-01T10:30:00+03:00","to":"2024-05-02T00:00:00Z"})",
       kStatsKeys, "/ad/count", 3},
      {"/api/ad", kMay1, {"ad", "names", "playlists"}, "/names/Реклама Б/ad/count", 1},
      {"/api/ad/playlist/P1", kMay1, {"ad", "cashs", "names"}, "/ad/count", 2},
      {"/api/ad/%D0%A0%D0%B5%D0%BA%D0%BB%D0%B0%D0%BC%D0%B0%20%D0%90",
       kMay1,
       {"ad", "cashs", "playlists"},
       "/cashs/1/id",
       2},
      {"/api/intervention", kMay1, concat({kInterventionKeys, {"types"}}),
       "/types/weightcontrol/interventions", 1},
      // A type outside the known seven, stored by an older server: counted,
      // left out of the breakdown.
      {"/api/intervention", kJan2023, concat({kInterventionKeys, {"types"}}), "/interventions", 1},
      {"/api/intervention", kJan2023, concat({kInterventionKeys, {"types"}}), "/types",
       Json::object()},
      {"/api/cash/1/intervention", kJan2023, concat({kInterventionKeys, {"types"}}), "/types",
       Json::object()},
      {"/api/intervention/help", kMay1, concat({kInterventionKeys, {"cashs"}}), "/cashs/0/id", 1},
      {"/api/intervention/weightcontrol", kMay1, concat({kInterventionKeys, {"cashs"}}),
       "/interventions", 1},
      {"/api/intervention/cancel", kMay1, concat({kInterventionKeys, {"cashs"}}), "/cashs",
       Json::array()},
      {"/api/document", kMay1, concat({kDocumentKeys, {"cashs"}}), "/cashs/0/name", "Касса 1"},
      {"/api/position", kMay1, concat({kPositionKeys, {"cashs"}}), "/cashs/0/id", 1},
      {"/api/message", kMay1, concat({kInterventionKeys, {"messages"}}),
       "/messages/Позовите кассира/interventions", 1},
      {"/api/message/%D0%9E%D1%88%D0%B8%D0%B1%D0%BA%D0%B0%20%D0%B2%D0%B5%D1%81%D0%B0", kMay1,
       concat({kInterventionKeys, {"cashs"}}), "/cashs/0/id", 2},
      {"/api/session", kMay1, {"session", "cashs"}, "/session/duration_sum", 1800000000000},
  };
  // The ASSERT checks inside leave the whole test, so the first row with a wrong status or a
  // missing member hides the rows after it.
  for (const SuccessCase& c : cases) {
    // Several rows share a target, so a failure is labelled with the body too.
    SCOPED_TRACE(std::string(c.target) + " " + c.body);
    Answer a = Post(*server_, c.target, c.body);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.content_type, kJsonType);
    EXPECT_EQ(Keys(a.json), c.keys) << a.body;
    // A JSON pointer walks from the root: "/list/2/name" is the member "name" of the third element
    // of "list". Spaces and Cyrillic letters in a key, as in "/messages/Ошибка
    // веса/interventions", need no escaping.
    const Json::json_pointer pointer(c.pointer);
    // Must come before the lookup below. Indexing a non-const Json with a pointer to an absent
    // member creates it as null, so without this check the row that wants a null "/since" would
    // pass even if the member were missing.
    ASSERT_TRUE(a.json.contains(pointer)) << a.body;
    EXPECT_EQ(a.json[pointer], c.want) << a.body;
  }
  // Records come with their own keys too.
  Answer list = Post(*server_, "/api/cash/list");
  // The loop compares top-level members only, which for a list is just "list"; this looks at the
  // members of an element.
  EXPECT_EQ(Keys(list.json["list"][0]), kCashKeys);
  // The query is the small letter "к", while the three seeded names begin with the capital one.
  EXPECT_EQ(Post(*server_, "/api/cash/list?q=%D0%BA").json["list"].size(), 3u)
      << "the filter matches letters of any alphabet in either case";
}

// One request that must be refused, with the three things a client sees: status, code and message.
struct FailureCase {
  // Part of the row because a known path called with another method must be answered like an
  // unknown route.
  const char* method;
  const char* target;
  const char* body;
  // Sent as given. The rows with another type, or with an empty one, pair it with the valid body
  // kMay1, so the 415 can come only from the type and not from the content.
  const char* content_type;
  int status;
  const char* code;
  // Compared in full, so the wording of a message is a part of what these tests hold fixed.
  const char* message;
};

// The type declared by requests, without the charset that kJsonType has for answers.
constexpr const char* kJson = "application/json";
// Expected for ids that are not a number or do not fit one. 9223372036854775808 is one more than
// the largest signed 64-bit value and gets this message, while -3 can be read as a number and ends
// as "not found". A lone "+", written %2B, is refused as well.
constexpr const char* kBadCashId = "Неверный формат ID кассы";
constexpr const char* kBadStoreId = "Неверный формат ID магазина";
// One message for broken JSON, for text after the JSON value, for members of a wrong type and for
// a date that is not a full instant.
constexpr const char* kBind = "Ошибка разбора запроса";
constexpr const char* kNotJson =
    "Тело запроса должно быть в формате JSON (Content-Type: application/json)";
// Expected with status 500 and code "error.internal" although the text speaks of 404. The log
// check at the end of the failure test looks for the same text.
constexpr const char* kNotFound = "code=404, message=Not Found";
// Also searched for in the server's log, where it has to appear at debug level.
constexpr const char* kNoCash = "Касса не найдена";
constexpr const char* kNoStore = "Магазин не найден";
// The text the client gets. The log has a different one for the same failure, and the failure test
// looks for that one separately.
constexpr const char* kBadType = "Неверный тип вмешательства";

// The same instants written with any offset select the same records on
// every statistics route: 09:15Z to 10:15Z overlaps the session and holds an
// ad, the receipt, both positions and one intervention, and leaves out
// what follows.
TEST_F(SeededApi, BoundsAreInstantsWhateverTheirOffset) {
  // All of these are 09:15Z to 10:15Z: 12:15 minus 3 hours, 04:15 plus 5 hours, 14:45 minus 5
  // hours 30 minutes. The last pair mixes a fraction with "+00:00" and "Z". The half-hour offset
  // would catch code that uses whole hours only.
  const std::pair<const char*, const char*> periods[] = {
      {"2024-05-01T12:15:00+03:00", "2024-05-01T13:15:00+03:00"},
      {"2024-05-01T04:15:00-05:00", "2024-05-01T05:15:00-05:00"},
      {"2024-05-01T14:45:00+05:30", "2024-05-01T15:45:00+05:30"},
      {"2024-05-01T09:15:00.000+00:00", "2024-05-01T10:15:00Z"},
  };
  // The item names in the drill-down paths are ones that have records within the period, so the
  // comparison is made on answers with data. An unknown name would end in 404 and stop the test at
  // the status check.
  const char* routes[] = {
      "/api/stats",
      "/api/ad",
      "/api/ad/playlist/P1",
      "/api/ad/%D0%A0%D0%B5%D0%BA%D0%BB%D0%B0%D0%BC%D0%B0%20%D0%90",
      "/api/intervention",
      "/api/intervention/help",
      "/api/document",
      "/api/position",
      "/api/message",
      "/api/message/%D0%9F%D0%BE%D0%B7%D0%BE%D0%B2%D0%B8%D1%82%D0%B5%20%D0%BA%D0%B0%D1%81%D1%81%D0%B8%D1%80%D0%B0",
      "/api/session",
      "/api/cash/1/stats",
      "/api/cash/1/ad",
      "/api/cash/1/intervention",
      "/api/cash/1/document",
      "/api/cash/1/position",
      "/api/cash/1/session",
  };
  // The reference period, written in UTC. The answers for the other spellings are compared with
  // the answer for this one.
  const std::string utc = R"({"from":"2024-05-01T09:15:00Z","to":"2024-05-01T10:15:00Z"})";
  // Pins the reference itself first. Without it, a server that found nothing for any period would
  // give equal answers everywhere and pass the loop below.
  const Answer stats = Post(*server_, "/api/stats", utc);
  ASSERT_EQ(stats.status, 200) << stats.body;
  // Of the three ads only the one at 10:00 lies before 10:15; those at 11:00 and 12:00 stay out.
  EXPECT_EQ(stats.json["ad"]["count"], 1) << stats.body;
  // The intervention at 10:10 is in, the one at 10:20 is out.
  EXPECT_EQ(stats.json["interventions"], 1) << stats.body;
  // The session began at 09:00, before the period, and is counted with its full 30 minutes, not
  // with the 15 minutes that fall inside.
  EXPECT_EQ(stats.json["session"]["duration_sum"], 1800000000000) << "the overlapping session";
  for (const char* route : routes) {
    // Asked anew for each route and required to be 200, since two equal error answers would
    // otherwise count as a match.
    const Answer want = Post(*server_, route, utc);
    ASSERT_EQ(want.status, 200) << route << " " << want.body;
    for (const auto& [from, to] : periods) {
      SCOPED_TRACE(std::string(route) + " " + from + " " + to);
      const Answer got = Post(*server_, route, Json{{"from", from}, {"to", to}}.dump());
      // Compares the raw text, which covers the order of members and the way numbers are written
      // besides the values.
      EXPECT_EQ(got.body, want.body);
    }
  }
}

// Runs against the database shared with the read-only cases, so each request here has to be one
// the server refuses. A row that succeeded would change the catalogue for the tests that follow;
// the list sizes after the loop check for that.
TEST_F(SeededApi, EveryFailureAnswersItsCode) {
  // Several rows hold two errors at once and so fix the order of the checks. "/api/cash/abc/stats"
  // with the body "{" reports the id, so the id comes before the body; "/api/intervention/other"
  // with "{" reports the body, so the body comes before the type. An added terminal that clashes
  // in both name and address reports the name.
  const FailureCase cases[] = {
      // Path ids.
      {"POST", "/api/cash/abc", "", kJson, 400, "error.cash.rule.id", kBadCashId},
      {"POST", "/api/cash/9223372036854775808", "", kJson, 400, "error.cash.rule.id", kBadCashId},
      {"POST", "/api/cash/-3", "", kJson, 404, "error.cash.notFound", kNoCash},
      {"POST", "/api/cash/99", "", kJson, 404, "error.cash.notFound", kNoCash},
      {"POST", "/api/cash/abc/stats", "{", kJson, 400, "error.cash.rule.id", kBadCashId},
      {"POST", "/api/cash/1x/edit", "{}", kJson, 400, "error.cash.rule.id", kBadCashId},
      {"POST", "/api/cash/%2B/remove", "", kJson, 400, "error.cash.rule.id", kBadCashId},
      {"POST", "/api/store/12x/edit", R"({"name":"М"})", kJson, 400, "error.store.rule.id",
       kBadStoreId},
      {"POST", "/api/store/9223372036854775808", "", kJson, 400, "error.store.rule.id",
       kBadStoreId},
      {"POST", "/api/store/99", "", kJson, 404, "error.store.notFound", kNoStore},
      {"POST", "/api/store/99/edit", R"({"name":"Магазин 9"})", kJson, 404, "error.store.notFound",
       kNoStore},
      {"POST", "/api/store/99/remove", "", kJson, 404, "error.store.notFound", kNoStore},
      {"POST", "/api/store/99/merge", R"({"into":1})", kJson, 404, "error.store.notFound",
       kNoStore},
      {"POST", "/api/store/1/merge", R"({"into":99})", kJson, 404, "error.store.notFound",
       kNoStore},
      {"POST", "/api/store/1/merge", R"({"into":1})", kJson, 400, "error.store.mergeSelf",
       "Магазин нельзя объединить с самим собой"},
      {"POST", "/api/store/x/merge", R"({"into":1})", kJson, 400, "error.store.rule.id",
       kBadStoreId},
      {"POST", "/api/store/1/merge", "", kJson, 400, "error.store.rule.id", kBadStoreId},
      {"POST", "/api/store/1/merge", R"({"into":null})", kJson, 400, "error.store.rule.id",
       kBadStoreId},
      {"POST", "/api/store/1/merge", R"({"into":"2"})", kJson, 400, "error.bind", kBind},
      {"POST", "/api/cash/99/stats", kMay1, kJson, 404, "error.cash.notFound", kNoCash},
      {"POST", "/api/cash/99/session", kMay1, kJson, 404, "error.cash.notFound", kNoCash},
      {"POST", "/api/cash/99/edit", R"({"name":"Касса 9","store":"Магазин 1",
       "address":"10.0.0.99"})",
       kJson, 404, "error.cash.notFound", kNoCash},
      {"POST", "/api/cash/99/remove", "", kJson, 404, "error.cash.notFound", kNoCash},
      {"POST", "/api/cash/99/state", "", kJson, 404, "error.cash.notFound", kNoCash},
      {"POST", "/api/cash/x/state", "", kJson, 400, "error.cash.rule.id", kBadCashId},
      // Bodies.
      {"POST", "/api/cash/1/stats", "{", kJson, 400, "error.bind", kBind},
      {"POST", "/api/stats", R"({"from":"2024-05-01"})", kJson, 400, "error.bind", kBind},
      {"POST", "/api/stats", R"({"from":1714521600})", kJson, 400, "error.bind", kBind},
      {"POST", "/api/stats", "[]", kJson, 400, "error.bind", kBind},
      {"POST", "/api/stats", "{} trailing", kJson, 400, "error.bind", kBind},
      // A body not declared as JSON (curl's default form type among them) is
      // told apart from a malformed one.
      {"POST", "/api/stats", kMay1, "text/plain", 415, "error.bind.contentType", kNotJson},
      {"POST", "/api/stats", kMay1, "application/x-www-form-urlencoded", 415,
       "error.bind.contentType", kNotJson},
      {"POST", "/api/stats", kMay1, "", 415, "error.bind.contentType", kNotJson},
      {"POST", "/api/cash/1/stats", kMay1, "text/plain", 415, "error.bind.contentType", kNotJson},
      {"POST", "/api/cash/add", R"({"name":5})", kJson, 400, "error.bind", kBind},
      {"POST", "/api/store/add", R"({"name":["М"]})", kJson, 400, "error.bind", kBind},
      {"POST", "/api/cash/add/multiple/cashserver", "{}", kJson, 400, "error.bind", kBind},
      {"POST", "/api/cash/add/multiple/cashserver", R"({"address":"127.0.0.1:1","user":"u"})",
       kJson, 400, "error.bind", kBind},
      // Intervention types: the body is examined before the type.
      {"POST", "/api/intervention/Help", kMay1, kJson, 400, "error.intervention.badType", kBadType},
      {"POST", "/api/intervention/other", kMay1, kJson, 400, "error.intervention.badType",
       kBadType},
      {"POST", "/api/intervention/other", "{", kJson, 400, "error.bind", kBind},
      // A stored type outside the seven cannot be written: no half answer.
      // Unknown drill-down items.
      {"POST", "/api/ad/Нет", kMay1, kJson, 404, "error.ad.notFound", "Реклама не найдена"},
      {"POST", "/api/ad/playlist", kMay1, kJson, 404, "error.ad.notFound", "Реклама не найдена"},
      {"POST", "/api/ad/playlist/Нет", kMay1, kJson, 404, "error.ad.playlist.notFound",
       "Плейлист не найден"},
      {"POST", "/api/message/Нет", kMay1, kJson, 404, "error.message.notFound",
       "Сообщение не найдено"},
      // Catalogue rules and conflicts that change nothing.
      {"POST", "/api/store/1/remove", "", kJson, 423, "error.store.nonEmpty", "Магазин не пустой"},
      {"POST", "/api/store/add", R"({"name":"Магазин 1"})", kJson, 409, "error.store.exists.name",
       "Магазин с таким именем уже существует"},
      {"POST", "/api/store/2/edit", R"({"name":"Магазин 1"})", kJson, 409,
       "error.store.exists.name", "Магазин с таким именем уже существует"},
      // Digits alone are the name the cash-server import gives a shop's store.
      {"POST", "/api/store/add", R"({"name":"12"})", kJson, 400, "error.store.rule.name",
       "Неверный формат имени магазина"},
      {"POST", "/api/cash/add", R"({"store":"Магазин 1","address":"10.0.0.50"})", kJson, 400,
       "error.cash.rule.name", "Неверный формат имени кассы"},
      {"POST", "/api/cash/add", R"({"name":"Касса 9","store":"Магазин 1","address":""})", kJson,
       400, "error.cash.rule.address", "Неверный формат адреса кассы"},
      {"POST", "/api/cash/add", R"({"name":"Касса 9","store":" М","address":"10.0.0.50"})", kJson,
       400, "error.store.rule.name", "Неверный формат имени магазина"},
      {"POST", "/api/cash/add", R"({"name":"Касса 1","store":"Магазин 1","address":"10.0.0.50"})",
       kJson, 409, "error.cash.exists.name", "Касса с таким именем уже существует"},
      {"POST", "/api/cash/add", R"({"name":"Касса 9","store":"Магазин 1","address":"10.0.0.1"})",
       kJson, 409, "error.cash.exists.address", "Касса с таким адресом уже существует"},
      {"POST", "/api/cash/add", R"({"name":"Касса 1","store":"Магазин 1","address":"10.0.0.2"})",
       kJson, 409, "error.cash.exists.name", "Касса с таким именем уже существует"},
      {"POST", "/api/cash/1/edit", R"({"name":"Касса 2","store":"Магазин 1",
       "address":"10.0.0.1"})",
       kJson, 409, "error.cash.exists.name", "Касса с таким именем уже существует"},
      {"POST", "/api/cash/1/edit", R"({"name":"Касса 1","store":"Магазин 1",
       "address":"10.0.0.2"})",
       kJson, 409, "error.cash.exists.address", "Касса с таким адресом уже существует"},
      // No route: unknown paths, other methods.
      {"GET", "/api/cash/list", "", "", 500, "error.internal", kNotFound},
      {"PUT", "/api/stats", kMay1, kJson, 500, "error.internal", kNotFound},
      {"DELETE", "/api/cash/1", "", "", 500, "error.internal", kNotFound},
      {"POST", "/api/unknown", "", kJson, 500, "error.internal", kNotFound},
      {"POST", "/api", "", kJson, 500, "error.internal", kNotFound},
      {"GET", "/api/", "", "", 500, "error.internal", kNotFound},
      {"POST", "/api/cash", "", kJson, 500, "error.internal", kNotFound},
      {"POST", "/api/cash/1/unknown", "", kJson, 500, "error.internal", kNotFound},
      {"POST", "/api/store/1/remove/x", "", kJson, 500, "error.internal", kNotFound},
      {"POST", "/api/ad/a/b/c", kMay1, kJson, 500, "error.internal", kNotFound},
  };
  // The checks inside are EXPECT, so one run reports the failures of all rows. This suits a table
  // whose rows do not build on one another.
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body);
    // Uses Call and not Post because the method and the content type vary from row to row.
    Answer a = Call(*server_, c.method, c.target, c.body, c.content_type);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(a.content_type, kJsonType);
    // Exactly these two members in this order: an error answer with extra details would fail here.
    EXPECT_EQ(Keys(a.json), Keys_t({"code", "message"})) << a.body;
    EXPECT_EQ(a.json["code"], c.code) << a.body;
    EXPECT_EQ(a.json["message"], c.message) << a.body;
  }
  // Nothing above changed the catalogue.
  EXPECT_EQ(Post(*server_, "/api/cash/list").json["list"].size(), 3u);
  // Two stores, the same as seeded: rows that name a further store, or try to remove or merge one,
  // left nothing behind.
  EXPECT_EQ(Post(*server_, "/api/store/list").json["list"].size(), 2u);

  // Storage errors with an answer are logged at debug, the rest as errors;
  // the API's own errors are answered without a line. The not-found lines
  // come from the last requests: once one is read, every earlier line is.
  ASSERT_TRUE(server_->WaitForLog(ApiLine("ERROR", kNotFound)));
  // Copied after the wait above. Taken earlier, the text could still lack lines, and the checks
  // for absence below would prove nothing.
  const std::string log = server_->Log();
  // Caused by the rows for terminal 99 and similar ids.
  EXPECT_NE(log.find(ApiLine("DEBUG", kNoCash)), std::string::npos);
  EXPECT_NE(log.find(ApiLine("DEBUG", "Магазин не пустой")), std::string::npos);
  EXPECT_NE(log.find(ApiLine("ERROR", kNotFound)), std::string::npos);
  EXPECT_NE(log.find(ApiLine("DEBUG", "Неизвестный тип вмешательства")), std::string::npos)
      << "the parse failure of a type in the path";
  // Many rows above were answered with this message, so its absence at both levels shows that such
  // answers leave no line.
  EXPECT_EQ(log.find(ApiLine("DEBUG", kBind)), std::string::npos);
  EXPECT_EQ(log.find(ApiLine("ERROR", kBind)), std::string::npos);
}

// A fresh server on an empty database for each catalogue change.
class CatalogueApi : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test sends requests to a
  // server that did not come up. The server's own log is printed as the reason.
  void SetUp() override { ASSERT_TRUE(server_.WaitHttpReady()) << server_.Log(); }

  // Names the store by its text and not by id: the server looks it up and creates it if there is
  // none. The whole answer is returned so that a test can check a refusal as well as a success.
  Answer add(const std::string& name, const std::string& store, const std::string& address) {
    Json body = {{"name", name}, {"store", store}, {"address", address}};
    return Post(server_, "/api/cash/add", body.dump());
  }
  // Sends all three members each time, so a test that means to change one of them repeats the
  // current values of the others.
  Answer edit(int64_t id, const std::string& name, const std::string& store,
              const std::string& address) {
    Json body = {{"name", name}, {"store", store}, {"address", address}};
    return Post(server_, "/api/cash/" + std::to_string(id) + "/edit", body.dump());
  }
  // Keeps the order of the list route. The tests compare it with the order in which the stores
  // were added, which is not alphabetical: "Тверская 12" is expected before "Садовая".
  std::vector<std::string> storeNames() {
    std::vector<std::string> names;
    // Kept in a variable because the loop walks a reference into its json. With the call written
    // straight into the loop header, the temporary answer would be destroyed before the first step
    // under the rules before C++23.
    const Answer stores = Post(server_, "/api/store/list");
    for (const Json& s : stores.json["list"]) names.push_back(s["name"]);
    return names;
  }

  // googletest builds a new fixture object for each test, so each one gets its own server. That is
  // why tests can rely on the first terminal having id 1.
  ServerProcess server_;
};

// Sends the same two calls with different browser headers: a harmless list and a removal. The
// refused rows stand before the allowed ones on purpose, because the first allowed row really
// removes the terminal whose presence the refused rows check.
TEST_F(CatalogueApi, PagesOfOtherSitesCannotUseTheApi) {
  ASSERT_EQ(add("Касса 1", "Магазин 1", "10.0.0.1").status, 200);
  const std::string host = server_.http_address();
  const struct {
    const char* name;
    std::map<std::string, std::string> headers;
    int status;
  } cases[] = {
      {"another site's page", {{"Origin", "http://evil.example"}}, 403},
      {"another port of this host", {{"Origin", "http://127.0.0.1:1"}}, 403},
      {"an opaque origin", {{"Origin", "null"}}, 403},
      {"a cross-site fetch", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"a same-site fetch from another origin",
       {{"Sec-Fetch-Site", "same-site"}, {"Origin", "http://other.127.0.0.1.nip"}},
       403},
      {"the console's own page",
       {{"Origin", "http://" + host}, {"Sec-Fetch-Site", "same-origin"}},
       200},
      {"a client without these headers", {}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> headers = c.headers;
    // A browser may send this type to another site without asking first with a preflight request,
    // so the server has to judge by the other headers. The list and removal routes accept it, as
    // the rows with 200 show.
    headers["Content-Type"] = "text/plain";
    // Called directly because these rows need headers of their own, which the Post helper is not
    // given here.
    testsupport::HttpResponse r =
        testsupport::HttpCall(host, "POST", "/api/cash/list", "", headers);
    // Checked on the list call, which gives 200 in both allowed rows. The status of the removal
    // cannot be checked that way, as the second allowed row finds the terminal already gone.
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 403) {
      EXPECT_EQ(
          r.body,
          R"({"code":"error.crossSite","message":"Запросы со страниц других сайтов запрещены"})");
      EXPECT_EQ(r.Header("Content-Type"), kJsonType);
    }
    // A refused removal removes nothing.
    r = testsupport::HttpCall(host, "POST", "/api/cash/1/remove", "", headers);
    // Nothing is asserted here for the allowed rows; their effect shows in the empty list after
    // the loop.
    if (c.status == 403) {
      EXPECT_EQ(r.status, 403);
      EXPECT_EQ(Post(server_, "/api/cash/list").json["list"].size(), 1u);
    }
  }
  // Shows that the removal works when it is allowed. Without this, a removal route that never
  // removed anything would pass the refused rows too.
  EXPECT_EQ(Post(server_, "/api/cash/list").json["list"], Json::array());
}

// Asks for the start page, a page inside the console and a static file, so that the headers are
// checked on different kinds of answers. The catalogue is empty, yet "/cash/5/ad" must give 200:
// the page is served whether or not terminal 5 exists.
TEST_F(CatalogueApi, ConsolePagesCarrySecurityHeaders) {
  for (const char* target : {"/", "/cash/5/ad", "/manifest.json"}) {
    SCOPED_TRACE(target);
    testsupport::HttpResponse r = testsupport::HttpCall(server_.http_address(), "GET", target);
    EXPECT_EQ(r.status, 200);
    // Searched for as a part, since the policy has further directives that this test does not fix.
    EXPECT_NE(r.Header("Content-Security-Policy").find("frame-ancestors 'none'"),
              std::string::npos);
    // The semicolon belongs to the check: it shows that the directive ends after 'self' and allows
    // no further script source.
    EXPECT_NE(r.Header("Content-Security-Policy").find("script-src 'self';"), std::string::npos);
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.Header("X-Frame-Options"), "DENY");
    EXPECT_EQ(r.Header("Referrer-Policy"), "same-origin");
  }
}

// Tries each limit one character above it, and the name limit also exactly at it, on the add and
// edit routes.
TEST_F(CatalogueApi, OverlongNamesAndAddressesAreRefused) {
  std::string longest;
  // The letter takes two bytes in UTF-8, so the longest allowed name is 128 characters but 256
  // bytes. Its acceptance in the last row shows that the limit counts characters.
  for (int i = 0; i < 128; ++i) longest += "ж";
  const std::string tooLong = longest + "ж";
  // The parentheses matter: with braces the two values would become a list of characters and give
  // the two-character string "A1".
  const std::string address65(65, '1');
  // The edit rows name terminal 1 and store 1 while the catalogue is still empty, and expect the
  // length error, so the length is checked before the record is looked up. The accepted row comes
  // last, which keeps that true; its code and message are not used.
  const struct {
    const char* route;
    Json body;
    int status;
    const char* code;
    const char* message;
  } cases[] = {
      {"/api/cash/add",
       {{"name", tooLong}, {"store", "М"}, {"address", "10.0.0.1"}},
       400,
       "error.cash.rule.name.length",
       "Имя кассы длиннее 128 символов"},
      {"/api/cash/add",
       {{"name", "К"}, {"store", tooLong}, {"address", "10.0.0.1"}},
       400,
       "error.store.rule.name.length",
       "Имя магазина длиннее 128 символов"},
      {"/api/cash/add",
       {{"name", "К"}, {"store", "М"}, {"address", address65}},
       400,
       "error.cash.rule.address.length",
       "Адрес кассы длиннее 64 символов"},
      {"/api/cash/1/edit",
       {{"name", tooLong}, {"store", "М"}, {"address", "10.0.0.1"}},
       400,
       "error.cash.rule.name.length",
       "Имя кассы длиннее 128 символов"},
      {"/api/store/add",
       {{"name", tooLong}},
       400,
       "error.store.rule.name.length",
       "Имя магазина длиннее 128 символов"},
      {"/api/store/1/edit",
       {{"name", tooLong}},
       400,
       "error.store.rule.name.length",
       "Имя магазина длиннее 128 символов"},
      {"/api/cash/add",
       {{"name", longest}, {"store", longest}, {"address", "10.0.0.1"}},
       200,
       "",
       ""},
  };
  for (const auto& c : cases) {
    // Shortened because the long names would fill the output. The cut counts bytes and may split a
    // letter, which affects nothing but the label.
    SCOPED_TRACE(std::string(c.route) + " " + c.body.dump().substr(0, 40));
    Answer a = Post(server_, c.route, c.body.dump());
    EXPECT_EQ(a.status, c.status) << a.body;
    if (c.status != 200) {
      // Compares the whole object, so a member beyond these two would fail as well.
      EXPECT_EQ(a.json, (Json{{"code", c.code}, {"message", c.message}}));
    }
  }
  // The one terminal is from the accepted row; the refused ones stored nothing.
  EXPECT_EQ(Post(server_, "/api/cash/list").json["list"].size(), 1u);
}

// Compares the raw text, so a null or an absent "list" fails. The store request has a filter
// besides, which must give the same shape when nothing matches.
TEST_F(CatalogueApi, EmptyListsAreArrays) {
  EXPECT_EQ(Post(server_, "/api/cash/list").body, R"({"list":[]})");
  EXPECT_EQ(Post(server_, "/api/store/list?q=x").body, R"({"list":[]})");
}

// Follows the store that comes into being together with a terminal: it is kept when the terminal
// is added and has to vanish again when the terminal is refused.
TEST_F(CatalogueApi, AddingATerminalCreatesItsStoreAndConflictsRollItBack) {
  Answer first = add("Касса 1", "Магазин 1", "10.0.0.1");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(Keys(first.json), kCashKeys);
  EXPECT_EQ(first.json["store"], "Магазин 1");
  Answer stores = Post(server_, "/api/store/list");
  ASSERT_EQ(stores.json["list"].size(), 1u);
  // Ties the terminal to the store that was just created, not merely to one of the same name.
  EXPECT_EQ(first.json["storeid"], stores.json["list"][0]["id"]);
  // Matches a whole log line after its time stamp, including the padding behind the component
  // name, so a change of the log layout breaks it.
  EXPECT_NE(server_.Log().find(" - DEBUG - Sqlite   - создание нового магазина\n"),
            std::string::npos)
      << "a new store is announced at debug level";

  // The same name in another store is another terminal.
  Answer other = add("Касса 1", "Магазин 2", "10.0.0.2");
  ASSERT_EQ(other.status, 200) << other.body;
  // Terminal names need to be unique within a store only, so this creates a second store rather
  // than a conflict.
  EXPECT_NE(other.json["storeid"], first.json["storeid"]);

  // Conflicts with a store that does not exist yet: the store goes with them.
  EXPECT_EQ(add("Касса 1", "Магазин 2", "10.0.0.3").json["code"], "error.cash.exists.name");
  EXPECT_EQ(add("Касса 5", "Магазин 3", "10.0.0.1").json["code"], "error.cash.exists.address");
  // "Магазин 3" was named in the refused request above and must not be listed.
  EXPECT_EQ(storeNames(), (std::vector<std::string>{"Магазин 1", "Магазин 2"}));
}

// A merge moves the terminals, whose records stay theirs, and the merged
// store leaves the list; a name taken in the target refuses it whole.
TEST_F(CatalogueApi, MergingStores) {
  // Sets up terminals 1 and 2 in "Тверская 13", 3 in "Тверская 12" and 4 in "Садовая". Terminals 3
  // and 4 have the same name, which is allowed while their stores differ and causes the refusal at
  // the end.
  ASSERT_EQ(add("Касса 1", "Тверская 13", "10.0.0.1").status, 200);
  ASSERT_EQ(add("Касса 2", "Тверская 13", "10.0.0.2").status, 200);
  const Answer target = add("Касса 3", "Тверская 12", "10.0.0.3");
  ASSERT_EQ(target.status, 200);
  ASSERT_EQ(add("Касса 3", "Садовая", "10.0.0.4").status, 200);
  const Answer list = Post(server_, "/api/store/list");
  ASSERT_EQ(list.json["list"].size(), 3u);
  // Relies on the list giving stores in the order they were added: index 0 is "Тверская 13" and
  // index 2 is "Садовая".
  const int64_t typo = list.json["list"][0]["id"];
  const int64_t into = target.json["storeid"];
  const int64_t garden = list.json["list"][2]["id"];

  // The store in the path is the one that disappears; "into" in the body names the one that stays.
  // Swapping them would keep the wrong name.
  const Answer merged = Post(server_, "/api/store/" + std::to_string(typo) + "/merge",
                             Json{{"into", into}}.dump());
  ASSERT_EQ(merged.status, 200) << merged.body;
  // The answer describes the store that remains.
  EXPECT_EQ(Keys(merged.json), kStoreKeys);
  EXPECT_EQ(merged.json["name"], "Тверская 12");
  const Answer moved = Post(server_, "/api/cash/1");
  EXPECT_EQ(moved.json["store"], "Тверская 12");
  // The terminal keeps its id through the move. Records refer to terminals by this id, so they
  // need no change.
  EXPECT_EQ(moved.json["id"], 1);
  EXPECT_EQ(storeNames(), (std::vector<std::string>{"Тверская 12", "Садовая"}));
  // Two moved terminals and the one that was there before.
  EXPECT_EQ(Post(server_, "/api/store/list").json["list"][0]["cashs"], 3);
  EXPECT_EQ(Post(server_, "/api/store/" + std::to_string(typo)).status, 404);

  // "Садовая" holds a "Касса 3" and so does the target, so the merge would put two terminals of
  // one name into one store.
  const Answer taken = Post(server_, "/api/store/" + std::to_string(garden) + "/merge",
                            Json{{"into", into}}.dump());
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.json["code"], "error.store.merge.cashName");
  // After the refusal terminal 4 is still in its old store.
  EXPECT_EQ(Post(server_, "/api/cash/4").json["store"], "Садовая");
}

// A digit may open a name as long as a store's name has something other than digits too. A store
// called "12" is refused in the failure test above, whereas a terminal called "12" is accepted
// here.
TEST_F(CatalogueApi, NamesStartingWithADigit) {
  const Answer added = add("1 касса", "24 часа", "10.0.0.1");
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(added.json["store"], "24 часа");
  EXPECT_EQ(Post(server_, "/api/store/add", R"({"name":"7я"})").status, 200);
  EXPECT_EQ(add("12", "24 часа", "10.0.0.2").status, 200);
}

// Works on the first terminal and keeps the second both as the source of conflicts and as a record
// that has to stay untouched.
TEST_F(CatalogueApi, EditingATerminal) {
  const Json a = add("Касса 1", "Магазин 1", "10.0.0.1").json;
  const Json b = add("Касса 2", "Магазин 1", "10.0.0.2").json;
  const int64_t id = a["id"];

  // Saving the same values must not count the terminal's own name and address as taken.
  Answer unchanged = edit(id, "Касса 1", "Магазин 1", "10.0.0.1");
  EXPECT_EQ(unchanged.status, 200);
  EXPECT_EQ(unchanged.json, a);

  EXPECT_EQ(edit(id, "Касса 1", "Магазин 1", "10.0.0.2").json["code"], "error.cash.exists.address");
  EXPECT_EQ(edit(id, "Касса 2", "Магазин 1", "10.0.0.9").json["code"], "error.cash.exists.name");
  // A failed edit into a new store leaves no store behind.
  Answer failed = edit(id, "Касса 1", "Магазин 9", "10.0.0.2");
  EXPECT_EQ(failed.status, 409);
  EXPECT_EQ(failed.json["code"], "error.cash.exists.address");
  // "Магазин 9" from the failed edit must be absent. The later successful move uses the same name
  // and so really creates it.
  EXPECT_EQ(storeNames(), (std::vector<std::string>{"Магазин 1"}));
  // Format rules, the first failing in the order name, store, address.
  EXPECT_EQ(edit(id, " касса", " М", "1.2.3").json["code"], "error.cash.rule.name");
  // With the name corrected, the store's leading space is the next error, though the address is
  // still wrong.
  EXPECT_EQ(edit(id, "Касса 1", " М", "1.2.3").json["code"], "error.store.rule.name");
  // With the store corrected as well, the incomplete address is what remains.
  EXPECT_EQ(edit(id, "Касса 1", "М", "1.2.3").json["code"], "error.cash.rule.address");

  // A successful move into a new store creates it.
  Answer moved = edit(id, "Касса 3", "Магазин 9", "10.0.0.3");
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(moved.json["id"], id);
  EXPECT_EQ(moved.json["store"], "Магазин 9");
  EXPECT_EQ(moved.json["address"], "10.0.0.3");
  // Reads the terminal again, so that the answer to the edit is checked against what was stored.
  EXPECT_EQ(Post(server_, "/api/cash/" + std::to_string(id)).json, moved.json);
  // The other terminal is as it was when added. The explicit int64_t is needed because
  // std::to_string has an overload for each number type and could not choose one for a Json value.
  EXPECT_EQ(Post(server_, "/api/cash/" + std::to_string(int64_t(b["id"]))).json, b);
}

// The order of the steps is the point: a store cannot go while it has a terminal, and the
// terminal's removal leaves the store in place to be removed by itself.
TEST_F(CatalogueApi, RemovingTerminalsAndStores) {
  const Json cash = add("Касса 1", "Магазин 1", "10.0.0.1").json;
  const std::string cashPath = "/api/cash/" + std::to_string(int64_t(cash["id"]));
  const std::string storePath = "/api/store/" + std::to_string(int64_t(cash["storeid"]));

  // Refused here and accepted by the same call further down; what differs is the terminal removed
  // in between.
  EXPECT_EQ(Post(server_, storePath + "/remove").json["code"], "error.store.nonEmpty");
  Answer removed = Post(server_, cashPath + "/remove");
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(removed.body, "{}");
  EXPECT_EQ(removed.content_type, kJsonType);
  // A second removal is an error and not a silent success.
  EXPECT_EQ(Post(server_, cashPath + "/remove").json["code"], "error.cash.notFound");
  EXPECT_EQ(Post(server_, cashPath).json["code"], "error.cash.notFound");

  // Succeeds, which also shows that the store outlived its last terminal.
  EXPECT_EQ(Post(server_, storePath + "/remove").body, "{}");
  EXPECT_EQ(Post(server_, storePath).json["code"], "error.store.notFound");
}

// Takes a store through adding, editing and finding, and checks the refusals of a taken and of a
// malformed name on the way.
TEST_F(CatalogueApi, Stores) {
  Answer added = Post(server_, "/api/store/add", R"({"id":42,"name":"Магазин 1"})");
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(Keys(added.json), kStoreKeys);
  EXPECT_EQ(added.json["name"], "Магазин 1");
  // The path uses the id from the answer, not the 42 sent in the body, so the test works whichever
  // id the server gives.
  const std::string path = "/api/store/" + std::to_string(int64_t(added.json["id"]));
  Post(server_, "/api/store/add", R"({"name":"Магазин 2"})");

  // A store may be saved under the name it already has.
  Answer same = Post(server_, path + "/edit", R"({"name":"Магазин 1"})");
  EXPECT_EQ(same.json, added.json);
  EXPECT_EQ(Post(server_, path + "/edit", R"({"name":"Магазин 2"})").json["code"],
            "error.store.exists.name");
  // The question mark is not allowed in a store name.
  EXPECT_EQ(Post(server_, path + "/edit", R"({"name":"Магазин?"})").json["code"],
            "error.store.rule.name");
  Answer renamed = Post(server_, path + "/edit", R"({"name":"Магазин 3"})");
  EXPECT_EQ(renamed.json["name"], "Магазин 3");
  // Reads back the rename; the refused edits before it have left no trace in the stored store.
  EXPECT_EQ(Post(server_, path).json, renamed.json);
  // Matches "Магазин 3" alone, as the other store is "Магазин 2". It also shows that the filter
  // sees the new name.
  EXPECT_EQ(Post(server_, "/api/store/list?q=3").json["list"].size(), 1u);
}

// A store's zone and hours on the store routes: every answer that carries
// the store shows them, an edit sets only the members it gives (null
// clears), and a bad zone or bad hours change nothing.
TEST_F(CatalogueApi, StoresKeepAZoneAndHours) {
  // Seven entries starting from Monday, so the last one, with a close of "24:00", is Sunday. The
  // exception has a null day, which has to survive the round trip as null.
  const Json week = Json::parse(
      R"({"week":[{"open":"08:00","close":"22:00"},null,null,null,null,null,)"
      R"({"open":"00:00","close":"24:00"}],"exceptions":[{"date":"2027-01-01","day":null}]})");
  // Carries an empty "exceptions" because that is how the answer comes back. The edit that sets
  // these hours sends no such member.
  const Json roundTheClock = Json::parse(
      R"({"week":[{"open":"00:00","close":"24:00"},null,null,null,null,null,null],)"
      R"("exceptions":[]})");
  Answer added = Post(server_, "/api/store/add",
                      Json{{"name", "Магазин 1"}, {"zone", "Europe/Moscow"}, {"hours", week}}
                          .dump());
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(Keys(added.json), kStoreKeys);
  EXPECT_EQ(added.json["zone"], "Europe/Moscow");
  EXPECT_EQ(added.json["hours"], week);
  const std::string path = "/api/store/" + std::to_string(int64_t(added.json["id"]));
  EXPECT_EQ(Post(server_, path).json, added.json);
  Answer plain = Post(server_, "/api/store/add", R"({"name":"Магазин 2"})");
  // Unset values are answered as null and not left out, so clients see the same members on each
  // store.
  EXPECT_EQ(plain.json["zone"], nullptr);
  EXPECT_EQ(plain.json["hours"], nullptr);
  // The list's elements carry the terminal count beside.
  Json listed = Json::array({added.json, plain.json});
  // The copies get the extra member while added and plain stay as answered. Neither store has a
  // terminal, hence 0.
  for (Json& s : listed) s["cashs"] = 0;
  EXPECT_EQ(Post(server_, "/api/store/list").json["list"], listed);

  // An edit and the complete state expected after it, including the members the edit did not
  // mention.
  struct Edit {
    const char* body;
    const char* name;
    Json zone;
    Json hours;
  };
  // The rows build on one another, so their order matters. The first gives neither zone nor hours
  // and keeps both; the second changes the zone and keeps the week; the third changes the hours
  // and keeps Asia/Kolkata; the fourth clears the zone alone; the fifth sets UTC again and clears
  // the hours.
  const Edit edits[] = {
      {R"({"name":"Магазин 3"})", "Магазин 3", "Europe/Moscow", week},
      {R"({"name":"Магазин 3","zone":"Asia/Kolkata"})", "Магазин 3", "Asia/Kolkata", week},
      {R"({"name":"Магазин 3","hours":{"week":[{"open":"00:00","close":"24:00"},null,null,null,)"
       R"(null,null,null]}})",
       "Магазин 3", "Asia/Kolkata", roundTheClock},
      {R"({"name":"Магазин 3","zone":null})", "Магазин 3", nullptr, roundTheClock},
      {R"({"name":"Магазин 4","zone":"UTC","hours":null})", "Магазин 4", "UTC", nullptr},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.body);
    Answer edited = Post(server_, path + "/edit", e.body);
    // Fatal, because after a failed edit the states expected by the later rows would no longer
    // follow.
    ASSERT_EQ(edited.status, 200) << edited.body;
    EXPECT_EQ(Keys(edited.json), kStoreKeys);
    EXPECT_EQ(edited.json["name"], e.name);
    EXPECT_EQ(edited.json["zone"], e.zone);
    EXPECT_EQ(edited.json["hours"], e.hours);
    EXPECT_EQ(Post(server_, path).json, edited.json);
  }

  // The state to compare with once the refused requests are through.
  const Answer before = Post(server_, "/api/store/list");
  const char* kBadOpen = "Часы работы: неверное время открытия «8:00», нужно ЧЧ:ММ";
  // A request to be refused. The status is not a member because it is 400 for all of these rows.
  struct Refused {
    const char* target;
    const char* body;
    const char* code;
    const char* message;
  };
  // Has to be a named string that lives as long as the table, since the rows hold the pointer from
  // its c_str(). From here on the name hides the fixture's edit() within this test.
  const std::string edit = path + "/edit";
  // The bad values stand beside the valid new name "Магазин 5", so a partly applied edit would
  // show up as a renamed store. A zone of the wrong JSON type is a parse error, while an unknown
  // or empty text gets the zone's own code.
  const Refused refused[] = {
      {"/api/store/add", R"({"name":"Магазин 5","zone":"Mars/Olympus"})", "error.store.badZone",
       "Неизвестный часовой пояс: Mars/Olympus"},
      {edit.c_str(), R"({"name":"Магазин 5","zone":"../../etc/passwd"})", "error.store.badZone",
       "Неизвестный часовой пояс: ../../etc/passwd"},
      {edit.c_str(), R"({"name":"Магазин 5","zone":""})", "error.store.badZone",
       "Неизвестный часовой пояс: "},
      {"/api/store/add",
       R"({"name":"Магазин 5","hours":{"week":[{"open":"8:00","close":"22:00"},null,null,null,)"
       R"(null,null,null]}})",
       "error.store.badHours", kBadOpen},
      {edit.c_str(), R"({"name":"Магазин 5","hours":"всегда"})", "error.store.badHours",
       "Часы работы: нужен объект {\"week\": [7 дней с понедельника], \"exceptions\": [...]}"},
      {edit.c_str(), R"({"name":"Магазин 5","zone":3})", "error.bind", "Ошибка разбора запроса"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.body);
    Answer a = Post(server_, r.target, r.body);
    EXPECT_EQ(a.status, 400) << a.body;
    EXPECT_EQ(a.json["code"], r.code);
    // The message repeats the value as it was given, also when that is empty, which leaves the
    // text ending in a colon and a space.
    EXPECT_EQ(a.json["message"], r.message);
  }
  EXPECT_EQ(Post(server_, "/api/store/list").json, before.json) << "nothing was changed";
  // A valid zone does not bring a missing store into being.
  EXPECT_EQ(Post(server_, "/api/store/99/edit", R"({"name":"Магазин 9","zone":"UTC"})")
                .json["code"],
            "error.store.notFound");

  // A removed store's time goes with it: a new store of the same name has none.
  ASSERT_EQ(Post(server_, path + "/remove").status, 200);
  // Uses the name the removed store had after its last edit. That store still had the zone UTC, so
  // a leftover would show as a zone that is not null.
  Answer again = Post(server_, "/api/store/add", R"({"name":"Магазин 4"})");
  EXPECT_EQ(again.json["zone"], nullptr);
  EXPECT_EQ(again.json["hours"], nullptr);
}

}  // namespace
}  // namespace apitest
