// Noise control over successive evaluations: hold-down, firing once,
// repeats, acknowledgement, maintenance, resolution and grouping.
#include "alerts/tracker.h"

#include <gtest/gtest.h>

namespace alerts {
namespace {

constexpr common::Duration kMin = common::kMinute;

// The key depends on the terminal alone, so the same number in a later evaluation meets the same
// alert row.
Condition Silent(int64_t cash, int64_t store) {
  Condition c;
  c.rule = std::string(kCashSilent);
  c.key = "cash:" + std::to_string(cash);
  c.cash = cash;
  c.store = store;
  c.text = "Касса «К-" + std::to_string(cash) + "» молчит";
  return c;
}

// Evaluations of one set of rules over the alerts they leave behind, as
// the evaluator keeps them (ids given to new rows as the storage would).
class Evaluations {
 public:
  explicit Evaluations(Rules rules) : rules_(std::move(rules)) {}

  // One evaluation at minute `at` with the conditions; its notifications.
  std::vector<Notification> At(double at, const std::vector<Condition>& conditions,
                               bool muted = false, std::set<std::string> evaluated = {}) {
    Evaluation e;
    e.now = common::Time::FromUnixNanos(static_cast<int64_t>(at * kMin));
    e.rules = &rules_;
    // An empty set stands for all the rules; a test that wants fewer names those that were
    // evaluated.
    if (evaluated.empty()) {
      for (const Rule& r : rules_.All()) evaluated.insert(r.name);
    }
    e.evaluated = evaluated;
    e.muted = [muted](int64_t, int64_t) { return muted; };
    e.store_names = {{1, "Тверская"}, {2, "Арбат"}};
    e.link = "/alerts";
    std::vector<db::AlertRow> open;
    for (const auto& [id, row] : rows_) {
      // Resolved rows stay in rows_ for the tests to look at but are not passed to Track, so a
      // condition that comes back would get a new row and id.
      if (row.State != "resolved") open.push_back(row);
    }
    Outcome out = Track(open, conditions, e);
    for (db::AlertRow& row : out.changed) {
      // Ids are given from 1 in the order Track returns new rows, which is why the tests can ask
      // for Row(1) after the first alert.
      if (row.Id == 0) row.Id = ++last_id_;
      rows_[row.Id] = row;
    }
    return out.notifications;
  }
  // Returns a reference so that a test can change a row between evaluations, as an acknowledgement
  // would.
  db::AlertRow& Row(int64_t id) { return rows_.at(id); }
  size_t Size() const { return rows_.size(); }

 private:
  Rules rules_;
  std::map<int64_t, db::AlertRow> rows_;
  int64_t last_id_ = 0;
};

// Flattens each notification to "group title" or "group resolved title", so one comparison covers
// group, kind, title and order.
std::vector<std::string> Titles(const std::vector<Notification>& ns) {
  std::vector<std::string> out;
  for (const Notification& n : ns)
    out.push_back(n.group + (n.resolved ? " resolved " : " ") + n.title);
  return out;
}

// Sets the same hold-down and repeat for terminals and stores; the other rules keep their
// defaults. EXPECT_FALSE means that Edit gave back no error.
Rules WithSilent(double hold, double repeat) {
  Rules rules = Rules::Of({});
  Rule edited;
  EXPECT_FALSE(rules.Edit({{"rule", "cash_silent"}, {"for", hold}, {"repeat", repeat}}, &edited));
  EXPECT_FALSE(rules.Edit({{"rule", "store_down"}, {"for", hold}, {"repeat", repeat}}, &edited));
  return rules;
}

using Titles_t = std::vector<std::string>;

TEST(Track, HoldDownThenOnceThenRepeatsUntilAcknowledgedThenResolved) {
  Evaluations e(WithSilent(5, 30));
  const std::vector<Condition> silent = {Silent(1, 1)};
  EXPECT_EQ(Titles(e.At(0, silent)), Titles_t{}) << "pending";
  EXPECT_EQ(Titles(e.At(4, silent)), Titles_t{}) << "still held down";
  // The limit is inclusive: begun at 0 with a hold-down of 5, the alert fires at exactly 5.
  EXPECT_EQ(Titles(e.At(5, silent)), Titles_t{"store:1 Касса «К-1» молчит"});
  EXPECT_EQ(e.Row(1).State, "firing");
  EXPECT_EQ(Titles(e.At(6, silent)), Titles_t{}) << "fired once";
  // Sent at 5 with an interval of 30, so the repeat is due at exactly 35.
  EXPECT_EQ(Titles(e.At(35, silent)), Titles_t{"store:1 Касса «К-1» молчит"}) << "the repeat";
  e.Row(1).State = "acknowledged";
  // 35 minutes after the last sending a firing alert would repeat, so only the acknowledgement
  // keeps this quiet.
  EXPECT_EQ(Titles(e.At(70, silent)), Titles_t{}) << "acknowledged: no repeat";
  // Acknowledging stops the repeats but not the notice that the trouble is over.
  EXPECT_EQ(Titles(e.At(71, {})), Titles_t{"store:1 resolved Снято: Касса «К-1» молчит"});
  EXPECT_EQ(e.Row(1).State, "resolved");
  EXPECT_EQ(e.Size(), 1u);
}

// The hold-down counts from when the condition began, where the rule tells
// it, not from the evaluation that first sees it: an evaluation a while
// after the silence passed its limit fires at once if the hold-down is over
// by then, and else the first one after it ends does.
TEST(Track, HoldDownCountsFromWhenTheConditionBegan) {
  const auto began = [](double minute) {
    Condition c = Silent(1, 1);
    c.began = common::Time::FromUnixNanos(static_cast<int64_t>(minute * kMin));
    return c;
  };
  // Each case has a hold-down of 5. Begun at 0 and seen at 7, it is already over; seen at 2, it
  // ends at 5; begun at 9 but seen at 8, the start is cut to 8 and it fires at 13.
  struct Case {
    const char* name;
    double began, first_seen, fires_at;
  } cases[] = {
      {"held down long enough before it was seen", 0, 7, 7},
      {"seen within the hold-down", 0, 2, 5},
      {"a beginning after the evaluation is the evaluation", 9, 8, 13},
  };
  for (const Case& c : cases) {
    Evaluations e(WithSilent(5, 0));
    const std::vector<Condition> silent = {began(c.began)};
    // Evaluates minute by minute until something is sent. The bound of 20 ends the loop if nothing
    // ever is, and the checks below then fail.
    double at = c.first_seen;
    std::vector<Notification> sent = e.At(at, silent);
    while (sent.empty() && at < 20) sent = e.At(at += 1, silent);
    EXPECT_EQ(at, c.fires_at) << c.name;
    EXPECT_EQ(sent.size(), 1u) << c.name;
  }
}

TEST(Track, ShortConditionsMaintenanceAndRulesNotEvaluated) {
  const std::vector<Condition> silent = {Silent(1, 1)};
  {
    Evaluations e(WithSilent(5, 0));
    e.At(0, silent);
    EXPECT_EQ(Titles(e.At(3, {})), Titles_t{}) << "gone within the hold-down: never sent";
    EXPECT_EQ(e.Row(1).State, "resolved");
    // The row went from pending straight to resolved, so no firing time was ever set.
    EXPECT_EQ(e.Row(1).FiredAt, 0);
  }
  {
    Evaluations e(WithSilent(5, 10));
    // The muted evaluation still creates the row, with Since at minute 0. That is why the first
    // unmuted one, at 21, fires at once instead of starting a new hold-down.
    e.At(0, silent, true);
    EXPECT_EQ(Titles(e.At(20, silent, true)), Titles_t{}) << "maintenance: does not fire";
    EXPECT_EQ(e.Row(1).State, "pending");
    EXPECT_EQ(Titles(e.At(21, silent)), Titles_t{"store:1 Касса «К-1» молчит"});
    // 19 minutes after the sending at 21, past the interval of 10, so it is the maintenance that
    // holds the repeat back.
    EXPECT_EQ(Titles(e.At(40, silent, true)), Titles_t{}) << "maintenance: no repeat";
    EXPECT_EQ(Titles(e.At(41, {}, true)), Titles_t{}) << "maintenance: resolves unsent";
    EXPECT_EQ(e.Row(1).State, "resolved");
  }
  {
    Evaluations e(WithSilent(0, 0));
    EXPECT_EQ(Titles(e.At(0, silent)).size(), 1u) << "no hold-down: fires at once";
    // Only the server rule is evaluated, so the missing silence condition proves nothing and the
    // alert stays firing.
    EXPECT_EQ(Titles(e.At(1, {}, false, {"server"})), Titles_t{}) << "silence not evaluated";
    EXPECT_EQ(e.Row(1).State, "firing");
  }
}

TEST(Track, StoreDownTakesThePlaceOfItsTerminalsAlerts) {
  Evaluations e(WithSilent(0, 0));
  EXPECT_EQ(Titles(e.At(1, {Silent(1, 1)})), Titles_t{"store:1 Касса «К-1» молчит"});
  Condition down;
  down.rule = std::string(kStoreDown);
  down.key = "store:1";
  down.store = 1;
  down.text = "Магазин «Тверская»: молчат все кассы (2)";
  Condition first = Silent(1, 1), second = Silent(2, 1);
  // Both terminals are still reported, but marked as covered by the store's alert.
  first.held_back = second.held_back = true;
  EXPECT_EQ(Titles(e.At(2, {down, first, second})),
            Titles_t{"store:1 Магазин «Тверская»: молчат все кассы (2)"})
      << "the terminal's alert goes without a word; none is made for the other";
  EXPECT_EQ(e.Row(1).State, "resolved");
  // The two rows are the first terminal's and the store's; the second terminal never got one.
  EXPECT_EQ(e.Size(), 2u);
}

TEST(Track, OneNotificationPerGroupListingItsAlerts) {
  // The zero hold-down covers terminals and stores; the unknown address fires at once because its
  // rule has none by default.
  Evaluations e(WithSilent(0, 0));
  Condition down;
  down.rule = std::string(kStoreDown);
  down.key = "store:2";
  down.store = 2;
  down.text = "Магазин «Арбат»: молчат все кассы (4)";
  Condition stranger;
  stranger.rule = std::string(kUnknownAddress);
  stranger.key = "address:10.0.0.9";
  stranger.address = "10.0.0.9";
  stranger.text = "Неизвестный адрес 10.0.0.9 подключается";
  // Starts at minute 1 because an alert sent at minute 0 would have a SentAt of 0, which Track
  // takes as never sent, and its resolution below would go unannounced.
  std::vector<Notification> ns = e.At(
      1, {Silent(1, 1), Silent(2, 1), Silent(3, 1), Silent(5, 1), Silent(6, 1), down, stranger});
  // Firing groups come sorted by name, whatever the order of the conditions. Store 1 has five
  // alerts and gets a count; the other groups have one each and show its text.
  EXPECT_EQ(Titles(ns), (Titles_t{"store:1 Магазин «Тверская»: 5 касс молчат",
                                  "store:2 Магазин «Арбат»: молчат все кассы (4)",
                                  "unknown Неизвестный адрес 10.0.0.9 подключается"}));
  ASSERT_EQ(ns[0].lines.size(), 5u);
  EXPECT_EQ(ns[0].lines[0].labels.at("rule"), "cash_silent");
  EXPECT_EQ(ns[0].link, "/alerts");
  EXPECT_EQ(ns[2].lines[0].labels.at("address"), "10.0.0.9");
  // Terminals 3, 5 and 6 are gone, so three lines resolve together. What still holds sends
  // nothing, as none of these rules repeats.
  ns = e.At(2, {Silent(1, 1), Silent(2, 1), down, stranger});
  EXPECT_EQ(Titles(ns), Titles_t{"store:1 resolved Снято: Магазин «Тверская»: 3 кассы молчат"});
}

}  // namespace
}  // namespace alerts
