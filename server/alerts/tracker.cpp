/*
 * Works out from the open alert rows and one evaluation's conditions which rows change and what is
 * sent. Track matches conditions to rows by rule and key, starts, fires or repeats them, then
 * resolves rows of evaluated rules that no condition holds any more. Both passes add lines to one
 * map of groups, and each group ends as one notification titled by TitleOf. Nothing is kept
 * between calls, so the changed rows have to be stored and passed in again for hold-downs and
 * repeats to go on.
 */
#include "alerts/tracker.h"

#include <algorithm>

namespace alerts {
namespace {

std::string KeyOf(const std::string& rule, const std::string& key) { return rule + "|" + key; }

// Multiplies as doubles and casts last, so 0.5 gives half a minute rather than zero.
common::Duration MinutesOf(double minutes) {
  return static_cast<common::Duration>(minutes * static_cast<double>(common::kMinute));
}

// "касса", "кассы", "касс" by the count.
std::string Plural(size_t n, const char* one, const char* few, const char* many) {
  // 11 to 14 take the third form whatever their last digit: 21 gives one, 22 gives few, but 12 and
  // 111 give many.
  const size_t tens = n % 100, last = n % 10;
  if (tens >= 11 && tens <= 14) return many;
  if (last == 1) return one;
  if (last >= 2 && last <= 4) return few;
  return many;
}

// An id without a name gives an empty string, for which LineOf leaves the label out.
std::string NameOf(const std::map<int64_t, std::string>& names, int64_t id) {
  auto it = names.find(id);
  return it == names.end() ? std::string() : it->second;
}

Line LineOf(const db::AlertRow& row, const Evaluation& e) {
  Line l;
  l.rule = row.Rule;
  l.store = NameOf(e.store_names, row.Storeid);
  l.cash = NameOf(e.cash_names, row.Cashid);
  l.since = common::Time::FromUnixNanos(row.Since);
  l.text = row.Text;
  l.labels["rule"] = row.Rule;
  if (!l.store.empty()) l.labels["store"] = l.store;
  if (!l.cash.empty()) l.labels["cash"] = l.cash;
  if (!row.Address.empty()) l.labels["address"] = row.Address;
  return l;
}

std::string TitleOf(const std::string& group, const std::vector<Line>& lines, bool resolved,
                    const Evaluation& e, int64_t store) {
  const std::string label = group == "unknown"  ? "Неизвестные адреса"
                            : group == "server" ? "Сервер"
                                                : "Магазин «" + NameOf(e.store_names, store) + "»";
  const size_t n = lines.size();
  std::string title;
  // A lone alert is titled with its own text; counts are used from two alerts on.
  if (n == 1) {
    title = lines[0].text;
  } else if (std::all_of(lines.begin(), lines.end(),
                         [](const Line& l) { return l.rule == kCashSilent; })) {
    title = label + ": " + std::to_string(n) + " " + Plural(n, "касса", "кассы", "касс") + " " +
            (n % 10 == 1 && n % 100 != 11 ? "молчит" : "молчат");
  } else {
    title = label + ": " + std::to_string(n) + " " +
            Plural(n, "оповещение", "оповещения", "оповещений");
  }
  return resolved ? "Снято: " + title : title;
}

}  // namespace

std::string GroupOf(const db::AlertRow& row) {
  if (row.Rule == kUnknownAddress) return "unknown";
  if (row.Rule == kServer) return "server";
  return "store:" + std::to_string(row.Storeid);
}

Outcome Track(const std::vector<db::AlertRow>& open, const std::vector<Condition>& conditions,
              const Evaluation& e) {
  const int64_t now = e.now.UnixNanos();
  std::map<std::string, db::AlertRow> rows;
  // Should two open rows share a rule and key, emplace keeps the first and the other is left
  // untouched.
  for (const db::AlertRow& r : open) rows.emplace(KeyOf(r.Rule, r.Key), r);

  // Lines by group, firing and resolved apart, in the order they come.
  struct Grouped {
    int64_t store = 0;
    std::vector<Line> lines;
  };
  // The map's order is the order of the notifications: firing (false) before resolved (true), then
  // by group name.
  std::map<std::pair<bool, std::string>, Grouped> groups;
  Outcome out;
  const auto send = [&](const db::AlertRow& row, bool resolved) {
    Grouped& g = groups[{resolved, GroupOf(row)}];
    g.store = row.Storeid;
    g.lines.push_back(LineOf(row, e));
  };

  // A held-back condition goes into quiet but not into held, so the second loop finds its row
  // unheld and resolves it without a line.
  std::set<std::string> held, quiet;
  for (const Condition& c : conditions) {
    const Rule* rule = e.rules->Find(c.rule);
    if (rule == nullptr) continue;
    const std::string key = KeyOf(c.rule, c.key);
    if (c.held_back) {
      quiet.insert(key);
      continue;
    }
    held.insert(key);
    auto it = rows.find(key);
    db::AlertRow row;
    if (it != rows.end()) {
      row = it->second;
    } else {
      row.Rule = c.rule;
      row.Key = c.key;
      row.State = "pending";
      // A beginning later than this evaluation is cut to now: began at minute 9 and seen at 8
      // counts from 8.
      row.Since = c.began ? std::min(now, c.began->UnixNanos()) : now;
    }
    // Refreshed for known rows too, so a repeat carries the current text.
    row.Storeid = c.store;
    row.Cashid = c.cash;
    row.Address = c.address;
    row.Text = c.text;
    const bool muted = e.muted && e.muted(c.store, c.cash);
    if (row.State == "pending") {
      // A muted row stays pending but keeps its Since, so it fires at the first unmuted evaluation
      // once the hold-down has passed.
      if (!muted && now - row.Since >= MinutesOf(rule->hold_minutes)) {
        row.State = "firing";
        row.FiredAt = now;
        row.SentAt = now;
        send(row, false);
      }
    } else if (row.State == "firing" && !muted && rule->repeat_minutes > 0 &&
               now - row.SentAt >= MinutesOf(rule->repeat_minutes)) {
      // The next repeat counts from this sending, not from the first: with an interval of 30, one
      // sent late at minute 37 is followed at 67 at the earliest.
      row.SentAt = now;
      send(row, false);
    }
    if (it == rows.end() || !(row == it->second)) out.changed.push_back(std::move(row));
  }

  for (const auto& [key, r] : rows) {
    // A missing condition means the trouble is over only if its rule was evaluated this time.
    if (held.count(key) || !e.evaluated.count(r.Rule)) continue;
    db::AlertRow row = r;
    // Read before State is overwritten. An acknowledged row counts as fired, so its end is
    // announced.
    const bool fired = row.State != "pending";
    row.State = "resolved";
    row.ResolvedAt = now;
    const bool muted = quiet.count(key) || (e.muted && e.muted(row.Storeid, row.Cashid));
    if (fired && row.SentAt != 0 && !muted) send(row, true);
    out.changed.push_back(std::move(row));
  }

  for (auto& [kind, g] : groups) {
    Notification n;
    n.resolved = kind.first;
    n.group = kind.second;
    // The title has to be made before the next statement moves the lines away.
    n.title = TitleOf(n.group, g.lines, n.resolved, e, g.store);
    n.lines = std::move(g.lines);
    n.link = e.link;
    out.notifications.push_back(std::move(n));
  }
  return out;
}

}  // namespace alerts
