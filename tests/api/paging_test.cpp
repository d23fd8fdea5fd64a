// The per-terminal lists that page: limit, offset, sort and q in the body of
// every route with such a list give that page of it and "total"; without
// them the answer is the full one; bad members are refused with their own
// codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_client.h"
#include "seeded_server.h"

namespace apitest {
namespace {

// Six terminals in two stores; every one has one record of each kind in the
// period, with durations that order them apart from their ids.
constexpr char kSeed[] = R"sql(
INSERT INTO store(storeid, name) VALUES (1, 'Магазин Б'), (2, 'Магазин А');
INSERT INTO cash(cashid, name, storeid, address) VALUES
  (1, 'Касса Север', 1, '10.0.0.1'), (2, 'касса юг', 1, '10.0.0.2'),
  (3, 'Kiosk east', 2, '10.0.0.3'), (4, 'КАССА запад', 2, '10.0.0.4'),
  (5, 'Kiosk west', 2, '10.0.0.5'), (6, 'Касса центр', 1, '10.0.0.6');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6)
INSERT INTO document(cashid, date, duration, duration_forming, duration_payment,
                     duration_processing, duration_access_test, duration_attendant_mode, sum,
                     positions, help, cashier, bags, client_card, closed)
  SELECT i, '2024-05-01 10:0' || i || ':00+00:00', ((i * 4) % 7 + 1) * 1000000000, 0, 0, 0, 0,
         0, 100, 1, 0, 0, 0, 0, 1 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6)
INSERT INTO position(cashid, date, incashier, inedit, barcode, fractional, fromscales,
                     visualverify, bypassweightcontrol, min_age, fuzzyweight, lowweight,
                     wrongweight, notfound, duration_weighting, duration_adding,
                     duration_placed)
  SELECT i, '2024-05-01 10:1' || i || ':00+00:00', 0, 0, 'b', i % 2, 0, 0, 0, 0, 0, 0, 0, 0,
         i * 1000000000, 0, 0 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6)
INSERT INTO session(cashid, begin, end)
  SELECT i, '2024-05-01 09:00:00+00:00', '2024-05-01 09:0' || i || ':00+00:00' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6)
INSERT INTO intervention(cashid, date, type, duration_access_test, duration_attendant_mode,
                         check_status, message)
  SELECT i, '2024-05-01 10:2' || i || ':00+00:00', 0, i * 1000000000, 0, 1, 'weight' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6)
INSERT INTO ad(cashid, date, duration, name, path, number, target_duration, screen_index,
               playlist_name)
  SELECT i, '2024-05-01 10:3' || i || ':00+00:00', (7 - i) * 1000000000, 'Milk', '/m.mp4', 1,
         0, 0, 'P1' FROM n;
)sql";

constexpr char kPeriod[] = R"("from":"2024-05-01T00:00:00Z","to":"2024-05-02T00:00:00Z")";

// The routes with a per-terminal list, and the member that holds it.
struct listRoute {
  std::string path, list;
};
const std::vector<listRoute> kRoutes = {
    {"/api/document", "cashs"},       {"/api/position", "cashs"},
    {"/api/session", "cashs"},        {"/api/intervention/dialog", "cashs"},
    {"/api/message/weight", "cashs"}, {"/api/ad/Milk", "cashs"},
    {"/api/ad/playlist/P1", "cashs"}, {"/api/cash/state", "list"},
};

std::string Body(const std::string& members) {
  return std::string("{") + kPeriod + (members.empty() ? "" : "," + members) + "}";
}

std::vector<int64_t> Ids(const Json& list) {
  std::vector<int64_t> ids;
  for (const Json& e : list) ids.push_back(e.at("id").get<int64_t>());
  return ids;
}

class Paging : public SeededSuite<kSeed> {};

// Without paging members (absent or null) every route answers its full
// list without "total"; a page as long as the list, in the list's order,
// is the same text with "total" added at the end.
TEST_F(Paging, WithoutMembersTheAnswerIsTheFullOne) {
  for (const listRoute& r : kRoutes) {
    SCOPED_TRACE(r.path);
    Answer full = Post(*server_, r.path, Body(""));
    ASSERT_EQ(full.status, 200) << full.body;
    EXPECT_FALSE(full.json.contains("total"));
    EXPECT_EQ(full.json.at(r.list).size(), 6u);
    Answer nulls =
        Post(*server_, r.path, Body(R"("limit":null,"offset":null,"sort":null,"q":null)"));
    // The state carries the clock, and the silences counted up to it.
    if (r.list == "list") {
      EXPECT_EQ(Keys(nulls.json), (std::vector<std::string>{"now", "list", "unknown"}));
      EXPECT_EQ(Ids(nulls.json.at("list")), Ids(full.json.at("list")));
      continue;
    }
    EXPECT_EQ(nulls.body, full.body);
    Answer paged = Post(*server_, r.path, Body(R"("limit":10000)"));
    ASSERT_EQ(paged.status, 200) << paged.body;
    EXPECT_EQ(paged.body, full.body.substr(0, full.body.size() - 1) + ",\"total\":6}");
  }
  Answer state = Post(*server_, "/api/cash/state", Body(R"("offset":0)"));
  EXPECT_EQ(Ids(state.json.at("list")), (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(state.json.at("total"), 6);
  EXPECT_TRUE(state.json.contains("unknown"));
}

// The same members give the same page on every route; the overall figures
// beside the list stay those of the whole fleet.
TEST_F(Paging, PagesSortsAndFilters) {
  struct pageCase {
    std::string members;
    std::vector<int64_t> ids;
    int64_t total;
  };
  const std::vector<pageCase> cases = {
      {R"("limit":2)", {1, 2}, 6},
      {R"("limit":2,"offset":2)", {3, 4}, 6},
      {R"("offset":5)", {6}, 6},
      {R"("offset":6)", {}, 6},
      {R"("offset":100,"limit":3)", {}, 6},
      {R"("sort":"id")", {1, 2, 3, 4, 5, 6}, 6},
      {R"("sort":"-id","limit":4)", {6, 5, 4, 3}, 6},
      // Folded names: kiosk east, kiosk west, касса запад, касса север, ...
      {R"("sort":"name")", {3, 5, 4, 1, 6, 2}, 6},
      {R"("sort":"-name","limit":2)", {2, 6}, 6},
      // Equal stores keep the terminals in id order, either way.
      {R"("sort":"store")", {3, 4, 5, 1, 2, 6}, 6},
      {R"("sort":"-store")", {1, 2, 6, 3, 4, 5}, 6},
      {R"("q":"касса")", {1, 2, 4, 6}, 4},
      {R"("q":"КАССА","sort":"-id","limit":2,"offset":1)", {4, 2}, 4},
      {R"("q":"IOSK")", {3, 5}, 2},
      {R"("q":"10.0.0")", {}, 0},
      {R"("q":"")", {1, 2, 3, 4, 5, 6}, 6},
  };
  for (const listRoute& r : kRoutes) {
    const Json full = Post(*server_, r.path, Body("")).json;
    for (const pageCase& c : cases) {
      SCOPED_TRACE(r.path + " " + c.members);
      Answer a = Post(*server_, r.path, Body(c.members));
      ASSERT_EQ(a.status, 200) << a.body;
      EXPECT_EQ(Ids(a.json.at(r.list)), c.ids);
      EXPECT_EQ(a.json.at("total"), c.total);
      EXPECT_EQ(Keys(a.json).back(), "total");
      for (const auto& [key, value] : full.items()) {
        if (key != r.list && key != "now") {
          EXPECT_EQ(a.json.at(key), value) << key;
        }
      }
    }
  }
}

// The figures of the elements order them, nested ones by their dotted
// path; the terminals' durations are seeded so that each order differs
// from the ids'.
TEST_F(Paging, SortsByFigures) {
  struct sortCase {
    std::string path, sort;
    std::vector<int64_t> ids;
  };
  const std::vector<sortCase> cases = {
      // Durations (i * 4) % 7 + 1: 5, 2, 6, 3, 7, 4 seconds.
      {"/api/document", "document.duration_max", {2, 4, 6, 1, 3, 5}},
      {"/api/document", "-document.duration_sum", {5, 3, 1, 6, 4, 2}},
      {"/api/position", "-position_weighting.duration_avg", {6, 5, 4, 3, 2, 1}},
      // Shares 1, 0, 1, 0, 1, 0: equal shares in id order.
      {"/api/position", "position_fractional", {2, 4, 6, 1, 3, 5}},
      {"/api/session", "-session.duration_max", {6, 5, 4, 3, 2, 1}},
      {"/api/intervention/dialog", "-access_test.duration_sum", {6, 5, 4, 3, 2, 1}},
      {"/api/message/weight", "interventions", {1, 2, 3, 4, 5, 6}},
      {"/api/ad/Milk", "ad.duration_sum", {6, 5, 4, 3, 2, 1}},
      {"/api/ad/playlist/P1", "-ad.count", {1, 2, 3, 4, 5, 6}},
      {"/api/cash/state", "-newest.document", {6, 5, 4, 3, 2, 1}},
      {"/api/cash/state", "newest.session", {1, 2, 3, 4, 5, 6}},
      {"/api/cash/state", "-state", {1, 2, 3, 4, 5, 6}},
      {"/api/cash/state", "received.ad", {1, 2, 3, 4, 5, 6}},
  };
  for (const sortCase& c : cases) {
    SCOPED_TRACE(c.path + " " + c.sort);
    Answer a = Post(*server_, c.path, Body(R"("sort":")" + c.sort + "\""));
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(Ids(a.json.at(c.path == "/api/cash/state" ? "list" : "cashs")), c.ids);
  }
}

// The fleet state chooses its terminals by state before the page: every
// seeded terminal has stored records and no call, so it is offline and,
// its store being open, a problem.
TEST_F(Paging, StateChoosesTerminalsByState) {
  struct onlyCase {
    std::string members;
    std::vector<int64_t> ids;
    int64_t total;
  };
  const std::vector<onlyCase> cases = {
      {R"("only":"problems","limit":2,"sort":"-newest")", {6, 5}, 6},
      {R"("only":"offline","q":"kiosk")", {3, 5}, 2},
      {R"("only":"online")", {}, 0},
      {R"("only":"never")", {}, 0},
  };
  for (const onlyCase& c : cases) {
    SCOPED_TRACE(c.members);
    Answer a = Post(*server_, "/api/cash/state", Body(c.members));
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(Ids(a.json.at("list")), c.ids);
    EXPECT_EQ(a.json.at("total"), c.total);
  }
  Answer bad = Post(*server_, "/api/cash/state", Body(R"("only":"broken")"));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json.value("code", ""), "error.state.badOnly");
  EXPECT_EQ(Post(*server_, "/api/cash/state", Body(R"("only":1)")).json.value("code", ""),
            "error.bind");
}

TEST_F(Paging, RefusesBadMembers) {
  struct badCase {
    std::string members, code;
  };
  const std::vector<badCase> cases = {
      {R"("limit":0)", "error.list.badLimit"},
      {R"("limit":10001)", "error.list.badLimit"},
      {R"("limit":-1)", "error.list.badLimit"},
      {R"("limit":2.5)", "error.list.badLimit"},
      {R"("limit":"10")", "error.list.badLimit"},
      {R"("limit":18446744073709551615)", "error.list.badLimit"},
      {R"("offset":-1)", "error.list.badOffset"},
      {R"("offset":true)", "error.list.badOffset"},
      {R"("sort":"nope")", "error.list.badSort"},
      {R"("sort":"-")", "error.list.badSort"},
      {R"("sort":"document")", "error.list.badSort"},
      {R"("sort":1)", "error.list.badSort"},
      {R"("q":5)", "error.list.badQuery"},
  };
  for (const listRoute& r : {kRoutes[0], kRoutes.back()}) {
    for (const badCase& c : cases) {
      SCOPED_TRACE(r.path + " " + c.members);
      Answer a = Post(*server_, r.path, Body(c.members));
      EXPECT_EQ(a.status, 400) << a.body;
      EXPECT_EQ(a.json.value("code", ""), c.code);
      EXPECT_FALSE(a.json.value("message", "").empty());
    }
  }
}

}  // namespace
}  // namespace apitest
