// The overall statistics routes with a store in the body: the figures of the
// store's terminals alone, equal to what the per-terminal routes give for
// them; another store's terminals left out; an unknown store not found; no
// store (or null) the whole fleet as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api_client.h"
#include "seeded_server.h"

namespace apitest {
namespace {

// Terminals 1 and 2 in store 1, terminal 3 in store 2; the ad "Cheese", the
// playlist "P2" and the message "call" occur in store 2 only.
constexpr char kSeed[] = R"sql(
INSERT INTO store(storeid, name) VALUES (1, 'Магазин 1'), (2, 'Магазин 2');
INSERT INTO cash(cashid, name, storeid, address) VALUES
  (1, 'Касса 1', 1, '10.0.0.1'), (2, 'Касса 2', 1, '10.0.0.2'), (3, 'Касса 3', 2, '10.0.0.3');
INSERT INTO ad(cashid, date, duration, name, path, number, target_duration, screen_index,
               playlist_name) VALUES
  (1, '2024-05-01 10:00:00+00:00', 2000000000, 'Milk', '/m.mp4', 1, 0, 0, 'P1'),
  (1, '2024-05-01 10:05:00+00:00', 0, 'Bread', '/b.mp4', 2, 0, 0, ''),
  (2, '2024-05-01 10:10:00+00:00', 5000000000, 'Milk', '/m.mp4', 1, 0, 0, 'P1'),
  (2, '2024-05-01 11:00:00+00:00', 7000000000, 'Milk', '/m.mp4', 1, 0, 0, ''),
  (3, '2024-05-01 10:20:00+00:00', 3000000000, 'Milk', '/m.mp4', 1, 0, 0, 'P1'),
  (3, '2024-05-01 10:30:00+00:00', 1000000000, 'Cheese', '/c.mp4', 3, 0, 0, 'P2');
INSERT INTO document(cashid, date, duration, duration_forming, duration_payment,
                     duration_processing, duration_access_test, duration_attendant_mode, sum,
                     positions, help, cashier, bags, client_card, closed) VALUES
  (1, '2024-05-01 10:01:00+00:00', 60000000000, 30000000000, 20000000000, 10000000000, 0, 0,
   15000, 2, 0, 0, 1, 0, 1),
  (2, '2024-05-01 10:02:00+00:00', 40000000000, 0, 30000000000, 10000000000, 5000000000, 0,
   9000, 1, 0, 0, 0, 0, 1),
  (3, '2024-05-01 10:03:00+00:00', 100000000000, 50000000000, 40000000000, 10000000000, 0,
   7000000000, 30000, 4, 1, 0, 2, 1, 1);
INSERT INTO intervention(cashid, date, type, duration_access_test, duration_attendant_mode,
                         check_status, message) VALUES
  (1, '2024-05-01 10:10:00+00:00', 1, 1000000000, 5000000000, 1, 'weight'),
  (2, '2024-05-01 10:20:00+00:00', 1, 2000000000, 3000000000, 1, 'weight'),
  (2, '2024-05-01 10:22:00+00:00', 3, 0, 2000000000, 1, ''),
  (3, '2024-05-01 10:21:00+00:00', 1, 4000000000, 0, 1, 'weight'),
  (3, '2024-05-01 10:25:00+00:00', 3, 6000000000, 1000000000, 1, 'call');
INSERT INTO position(cashid, date, incashier, inedit, barcode, fractional, fromscales,
                     visualverify, bypassweightcontrol, min_age, fuzzyweight, lowweight,
                     wrongweight, notfound, duration_weighting, duration_adding,
                     duration_placed) VALUES
  (1, '2024-05-01 10:06:00+00:00', 0, 0, '1', 1, 1, 0, 0, 0, 0, 0, 0, 0,
   1000000000, 2000000000, 500000000),
  (2, '2024-05-01 10:07:00+00:00', 0, 0, '2', 0, 0, 1, 0, 0, 0, 0, 0, 0,
   3000000000, 1000000000, 0),
  (3, '2024-05-01 10:08:00+00:00', 0, 0, '3', 1, 0, 0, 1, 0, 0, 0, 0, 0,
   2000000000, 2000000000, 2000000000);
INSERT INTO session(cashid, begin, end) VALUES
  (1, '2024-05-01 09:00:00+00:00', '2024-05-01 09:30:00+00:00'),
  (2, '2024-05-01 09:10:00+00:00', '2024-05-01 10:40:00+00:00'),
  (3, '2024-05-01 08:00:00+00:00', '2024-05-01 12:00:00+00:00');
)sql";

const std::map<int64_t, std::vector<int64_t>> kTerminals = {{1, {1, 2}}, {2, {3}}};

std::string Body(const std::string& store) {
  return R"({"from":"2024-05-01T00:00:00Z","to":"2024-05-02T00:00:00Z","store":)" + store + "}";
}

// Catalogue columns of per-terminal rows: not figures.
const std::set<std::string> kNotFigures = {"cashs", "id", "name", "storeid", "store", "address"};

// got holds the figures of the parts together: sums and counts add up,
// minima are the least non-zero one, maxima the greatest (averages and the
// shares of positions need the counts behind them and are left out). Below
// the top, got and the parts name the same keys (the same ads, messages,
// types).
void ExpectCombined(const Json& got, const std::vector<Json>& parts, const std::string& path,
                    bool top = true) {
  std::set<std::string> keys;
  for (const Json& p : parts) {
    for (const auto& item : p.items()) keys.insert(item.key());
  }
  for (const auto& item : got.items()) {
    const std::string& key = item.key();
    const std::string at = path + "/" + key;
    if (kNotFigures.count(key) > 0) continue;
    std::vector<Json> values;
    for (const Json& p : parts) {
      if (p.contains(key)) values.push_back(p[key]);
    }
    if (values.empty()) {
      EXPECT_TRUE(top) << at << " has no counterpart in the terminals' answers";
      continue;
    }
    const Json& v = item.value();
    if (v.is_object()) {
      ExpectCombined(v, values, at, false);
    } else if (v.is_number() && !key.ends_with("_avg") && !key.starts_with("position_")) {
      std::vector<int64_t> numbers;
      for (const Json& x : values) numbers.push_back(x.get<int64_t>());
      int64_t want = 0;
      if (key.ends_with("_min")) {
        for (int64_t x : numbers) {
          if (x != 0 && (want == 0 || x < want)) want = x;
        }
      } else if (key.ends_with("_max")) {
        want = *std::max_element(numbers.begin(), numbers.end());
      } else {
        for (int64_t x : numbers) want += x;
      }
      EXPECT_EQ(v.get<int64_t>(), want) << at;
    }
  }
  if (!top) {
    for (const std::string& key : keys) {
      EXPECT_TRUE(got.contains(key)) << path << "/" << key << " is missing";
    }
  }
}

class StoreFilter : public SeededSuite<kSeed> {
 protected:
  static Json Ok(const std::string& target, const std::string& body) {
    const Answer a = Post(*server_, target, body);
    EXPECT_EQ(a.status, 200) << target << " " << body << ": " << a.body;
    return a.json;
  }
};

// The overall routes that have a per-terminal counterpart.
const std::pair<const char*, const char*> kWithTerminalRoute[] = {
    {"/api/stats", "stats"},
    {"/api/ad", "ad"},
    {"/api/document", "document"},
    {"/api/position", "position"},
    {"/api/intervention", "intervention"},
    {"/api/message", "message"},
    {"/api/session", "session"},
};

TEST_F(StoreFilter, StoreFiguresAreThoseOfItsTerminals) {
  for (const auto& [store, terminals] : kTerminals) {
    for (const auto& [route, suffix] : kWithTerminalRoute) {
      SCOPED_TRACE(std::string(route) + " of store " + std::to_string(store));
      std::vector<Json> parts;
      for (int64_t id : terminals) {
        parts.push_back(Ok("/api/cash/" + std::to_string(id) + "/" + suffix, Body("null")));
      }
      const Json got = Ok(route, Body(std::to_string(store)));
      ExpectCombined(got, parts, route);
      // Per-terminal rows: the store's terminals only.
      if (got.contains("cashs")) {
        std::vector<int64_t> ids;
        for (const Json& row : got["cashs"]) ids.push_back(row["id"].get<int64_t>());
        EXPECT_EQ(ids, terminals);
      }
    }
  }
  // The items of store 2 alone are not in store 1's breakdowns.
  const Json ads = Ok("/api/ad", Body("1"));
  EXPECT_EQ(Keys(ads["names"]), (std::vector<std::string>{"Bread", "Milk"}));
  EXPECT_EQ(Keys(ads["playlists"]), (std::vector<std::string>{"", "P1"}));
  EXPECT_EQ(Keys(Ok("/api/message", Body("1"))["messages"]), std::vector<std::string>{"weight"});
}

// A drill-down for a store: its per-terminal rows are the fleet's rows of the
// store's terminals, and its totals are theirs together. An item seen only
// in another store has zero figures in this one.
TEST_F(StoreFilter, DrillDownsKeepTheStoresRows) {
  const char* routes[] = {"/api/ad/Milk", "/api/ad/playlist/P1", "/api/intervention/weightcontrol",
                          "/api/message/weight"};
  for (const char* route : routes) {
    const Json fleet = Ok(route, Body("null"));
    for (const auto& [store, terminals] : kTerminals) {
      SCOPED_TRACE(std::string(route) + " of store " + std::to_string(store));
      const Json got = Ok(route, Body(std::to_string(store)));
      std::vector<Json> rows;
      for (const Json& row : fleet["cashs"]) {
        const int64_t id = row["id"].get<int64_t>();
        if (std::find(terminals.begin(), terminals.end(), id) != terminals.end()) {
          rows.push_back(row);
        }
      }
      EXPECT_EQ(got["cashs"], Json(rows));
      ExpectCombined(got, rows, route);
    }
  }
  const Json cheese = Ok("/api/ad/Cheese", Body("1"));
  EXPECT_EQ(cheese["ad"]["count"], 0);
  EXPECT_EQ(cheese["cashs"], Json::array());
  EXPECT_EQ(Ok("/api/message/call", Body("1"))["interventions"], 0);
}

TEST_F(StoreFilter, WithoutAStoreTheWholeFleet) {
  for (const auto& [route, suffix] : kWithTerminalRoute) {
    SCOPED_TRACE(route);
    const Json absent = Ok(route, R"({"from":"2024-05-01T00:00:00Z","to":"2024-05-02T00:00:00Z"})");
    EXPECT_EQ(Ok(route, Body("null")), absent);
    std::vector<Json> parts;
    for (int64_t id : {1, 2, 3}) {
      parts.push_back(Ok("/api/cash/" + std::to_string(id) + "/" + suffix, Body("null")));
    }
    ExpectCombined(absent, parts, route);
    // A terminal's own routes take no store.
    EXPECT_EQ(Ok(std::string("/api/cash/3/") + suffix, Body("1")), parts[2]);
  }
}

TEST_F(StoreFilter, UnknownOrMalformedStore) {
  const char* routes[] = {"/api/stats",          "/api/ad",           "/api/ad/Milk",
                          "/api/ad/playlist/P1", "/api/intervention", "/api/intervention/help",
                          "/api/document",       "/api/position",     "/api/message",
                          "/api/message/weight", "/api/session"};
  for (const char* route : routes) {
    for (const char* store : {"99", "0", "-1"}) {
      const Answer a = Post(*server_, route, Body(store));
      EXPECT_EQ(a.status, 404) << route << " " << store;
      EXPECT_EQ(a.json.value("code", ""), "error.store.notFound") << route << ": " << a.body;
    }
    for (const char* store : {R"("1")", "1.5", "true", "9223372036854775808"}) {
      const Answer a = Post(*server_, route, Body(store));
      EXPECT_EQ(a.status, 400) << route << " " << store;
      EXPECT_EQ(a.json.value("code", ""), "error.bind") << route << ": " << a.body;
    }
  }
}

}  // namespace
}  // namespace apitest
