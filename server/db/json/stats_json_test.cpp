// The JSON of real statistics results, as the REST API sends them: every
// breakdown present ([] or {}) even when the window is empty, blocks
// flattened into their objects, per-terminal rows carrying the terminal.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/json/json.h"
#include "db/stats/stats_test_support.h"

namespace db::stats_test {
namespace {

using common::kMinute;
using common::kSecond;
using Json = nlohmann::ordered_json;

using StatsJsonTest = StatsFixture;

// Runs an operation and writes its result as JSON.
template <class T, class Call>
Json Encode(Call call) {
  T result;
  if (const Error err = call(&result)) {
    // ADD_FAILURE is used because the ASSERT macros return no value and so do not compile in a
    // function that returns Json. The test goes on with a null Json, which the callers' checks
    // then meet.
    ADD_FAILURE() << err.Message();
    return {};
  }
  std::string text;
  if (const Error err = WriteJson(result, &text)) {
    ADD_FAILURE() << err.Message();
    return {};
  }
  // Parsing throws on malformed text, so each use also checks that the writer's output is valid
  // JSON.
  return Json::parse(text);
}

// Lists the member names in the order they were written. This relies on Json being ordered_json:
// the default nlohmann::json sorts its members by name, which would break the order checks below.
std::vector<std::string> Keys(const Json& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

TEST_F(StatsJsonTest, EmptyWindowKeepsEveryBreakdownPresent) {
  // The drill-down items exist, but only last year.
  const Time last_year = Utc("2023-05-01T10:00:00Z");
  // The ad name, playlist and message text stored here are the ones the by-name, by-playlist and
  // by-text cases ask for, so these cases query items that exist but have no rows in the window.
  AddAd(1, last_year, kSecond, "Молоко", "Утро");
  AddIntervention(1, last_year, kSecond, "Помощь");
  const Time from = from_;
  const Time to = to_;
  Storage& st = s();
  // One operation with the breakdown keys its result must hold. The std::function hides the result
  // type, so that operations with different results fit in one table. The last breakdown listed
  // must be the last key written, since the loop compares the two.
  struct Case {
    const char* name;
    std::function<Json()> encode;
    std::vector<std::pair<const char*, const char*>> breakdowns;  // key, "[]" or "{}"
  };
  // Each encode captures the locals above by reference and runs only in the loop below, while they
  // are still alive. The auto* parameter takes its type from the result type named in Encode.
  const Case cases[] = {
      {"Stats",
       [&] { return Encode<db::Stats>([&](auto* o) { return st.Stats(from, to, o); }); },
       {{"messages", "{}"}}},
      {"CashStats",
       [&] { return Encode<db::Stats>([&](auto* o) { return st.CashStats(1, from, to, o); }); },
       {{"messages", "{}"}}},
      {"AdStats",
       [&] { return Encode<db::AdStats>([&](auto* o) { return st.AdStats(from, to, o); }); },
       {{"names", "{}"}, {"playlists", "{}"}}},
      {"CashAdStats",
       [&] { return Encode<db::AdStats>([&](auto* o) { return st.CashAdStats(1, from, to, o); }); },
       {{"names", "{}"}, {"playlists", "{}"}}},
      {"DocumentStats",
       [&] {
         return Encode<db::DocumentStats>([&](auto* o) { return st.DocumentStats(from, to, o); });
       },
       {{"cashs", "[]"}}},
      {"PositionStats",
       [&] {
         return Encode<db::PositionStats>([&](auto* o) { return st.PositionStats(from, to, o); });
       },
       {{"cashs", "[]"}}},
      {"SessionStats",
       [&] {
         return Encode<db::SessionStats>([&](auto* o) { return st.SessionStats(from, to, o); });
       },
       {{"cashs", "[]"}}},
      {"CashSessionList",
       [&] {
         return Encode<db::CashSessionList>(
             [&](auto* o) { return st.CashSessionList(1, from, to, o); });
       },
       {{"sessions", "[]"}}},
      {"InterventionStats",
       [&] {
         return Encode<db::InterventionStats>(
             [&](auto* o) { return st.InterventionStats(from, to, o); });
       },
       {{"types", "{}"}}},
      {"CashInterventionStats",
       [&] {
         return Encode<db::InterventionStats>(
             [&](auto* o) { return st.CashInterventionStats(1, from, to, o); });
       },
       {{"types", "{}"}}},
      {"MessageStats",
       [&] {
         return Encode<db::MessageStats>([&](auto* o) { return st.MessageStats(from, to, o); });
       },
       {{"messages", "{}"}}},
      {"CashMessageStats",
       [&] {
         return Encode<db::MessageStats>(
             [&](auto* o) { return st.CashMessageStats(1, from, to, o); });
       },
       {{"messages", "{}"}}},
      {"AdStatsByName",
       [&] {
         return Encode<AdStatsName>(
             [&](auto* o) { return st.AdStatsByName("Молоко", from, to, o); });
       },
       {{"cashs", "[]"}, {"playlists", "{}"}}},
      {"AdStatsByPlaylist",
       [&] {
         return Encode<AdStatsPlaylist>(
             [&](auto* o) { return st.AdStatsByPlaylist("Утро", from, to, o); });
       },
       {{"cashs", "[]"}, {"names", "{}"}}},
      {"InterventionStatsByType",
       [&] {
         return Encode<InterventionTypeStats>(
             [&](auto* o) { return st.InterventionStatsByType(6, from, to, o); });
       },
       {{"cashs", "[]"}}},
      {"MessageStatsByText",
       [&] {
         return Encode<MessageStatsText>(
             [&](auto* o) { return st.MessageStatsByText("Помощь", from, to, o); });
       },
       {{"cashs", "[]"}}},
  };
  for (const Case& c : cases) {
    const Json j = c.encode();
    ASSERT_TRUE(j.is_object()) << c.name;
    for (const auto& [key, empty] : c.breakdowns) {
      // Presence is asserted before the value is read, because j is const and operator[] on a
      // const object must not be given a missing key.
      ASSERT_TRUE(j.contains(key)) << c.name << " has no " << key << ": " << j.dump();
      // Comparing the dumped text tells [] from {} and both from null, which a check for emptiness
      // would not.
      EXPECT_EQ(j[key].dump(), empty) << c.name << "." << key;
    }
    // The last keys are the breakdowns; everything before is the block.
    const std::vector<std::string> keys = Keys(j);
    // The extra one demands at least one member besides the breakdowns: three keys for AdStats,
    // which has two. It also makes sure that keys.back() has an element to read.
    ASSERT_GE(keys.size(), c.breakdowns.size() + 1) << c.name;
    // Only the final position is compared. For AdStats, playlists must come last, while names may
    // stand anywhere.
    EXPECT_EQ(keys.back(), c.breakdowns.back().first) << c.name;
  }
  // This result has no breakdowns, so it stays out of the table and its whole key list is compared
  // instead.
  const Json docs =
      Encode<BaseDocumentStats>([&](auto* o) { return st.CashDocumentStats(1, from, to, o); });
  EXPECT_EQ(Keys(docs),
            (std::vector<std::string>{"document", "document_forming", "document_payment",
                                      "document_processing", "document_access_test",
                                      "document_attendant_mode"}));
  // With no documents in the window, the average, minimum and maximum are written as 0, not as
  // null or left out. Comparing text also fixes the order of the four members.
  EXPECT_EQ(docs["document"].dump(),
            R"({"duration_sum":0,"duration_avg":0,"duration_min":0,"duration_max":0})");
}

TEST_F(StatsJsonTest, RowsCarryTheirBlockThenTheTerminal) {
  // The two interventions differ in terminal, duration and type, so a mixed-up row shows in the
  // checks. The session belongs to terminal 2 and serves the last check of this test.
  AddIntervention(2, Plus(from_, kMinute), 2 * kSecond, "Помощь", 3);
  AddIntervention(1, Plus(from_, 2 * kMinute), 4 * kSecond, "Вес", 1);
  AddSession(2, Plus(from_, kMinute), Plus(from_, 2 * kMinute));

  const Json help = Encode<InterventionTypeStats>(
      [&](auto* o) { return s().InterventionStatsByType(3, from_, to_, o); });
  // Only terminal 2 has an intervention of type 3, so terminal 1 must get no row here, not even an
  // empty one. The size is asserted first because the next line reads element 0.
  ASSERT_EQ(help["cashs"].size(), 1u);
  const Json& row = help["cashs"][0];
  EXPECT_EQ(Keys(row), (std::vector<std::string>{"interventions", "access_test", "attendant_mode",
                                                 "id", "name", "storeid", "address", "store"}));
  EXPECT_EQ(row["id"], 2);
  EXPECT_EQ(row["name"], "Касса 2");
  EXPECT_EQ(row["store"], "Магазин 2");
  // The sum is terminal 2's own 2 seconds; if the other terminal's 4 seconds leaked in, it would
  // be 6.
  EXPECT_EQ(row["access_test"]["duration_sum"], 2 * kSecond);

  const Json types =
      Encode<db::InterventionStats>([&](auto* o) { return s().InterventionStats(from_, to_, o); });
  // Without a type filter both interventions count, so there are two keys, help for type 3 and
  // weightcontrol for type 1, and a total of 2.
  EXPECT_EQ(Keys(types["types"]), (std::vector<std::string>{"help", "weightcontrol"}));
  EXPECT_EQ(types["interventions"], 2);

  const Json list =
      Encode<db::CashSessionList>([&](auto* o) { return s().CashSessionList(2, from_, to_, o); });
  // Durations are in nanoseconds: the session runs from one to two minutes after from_, so its 60
  // seconds are written as 60000000000. The rows here carry no terminal, as the call already names
  // one.
  EXPECT_EQ(list["sessions"].dump(),
            R"([{"begin":"2024-05-01T10:01:00Z","end":"2024-05-01T10:02:00Z",)"
            R"("duration":60000000000}])");
}

TEST_F(StatsJsonTest, UnknownTypeCountsInTheTotalsOnly) {
  // Type 9 has no key of its own under types, while type 3 is written as help. The two rows thus
  // give one key but a total of 2, so a reader cannot get the total by adding up the types.
  AddIntervention(1, Plus(from_, kMinute), kSecond, "", 9);
  AddIntervention(1, Plus(from_, 2 * kMinute), kSecond, "", 3);
  const Json types =
      Encode<db::InterventionStats>([&](auto* o) { return s().InterventionStats(from_, to_, o); });
  EXPECT_EQ(Keys(types["types"]), (std::vector<std::string>{"help"}));
  EXPECT_EQ(types["interventions"], 2);
}

}  // namespace
}  // namespace db::stats_test
