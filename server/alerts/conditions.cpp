/*
 * Turns one evaluation's snapshot into a flat list of conditions, keeping nothing between calls
 * and reading no clock: the time comes with the snapshot. Decide runs the rules in a fixed order
 * and each appends to the same vector, so equal input gives the same list in the same order.
 * Silence needs two passes, because whether a terminal's silence stands by itself is known after
 * its whole store has been counted. Interventions weighs a terminal's last hour against a fixed
 * rate and against its own earlier weeks.
 */
#include "alerts/conditions.h"

#include <cstdio>
#include <set>

namespace alerts {
namespace {

std::string Quoted(const std::string& name) { return "«" + name + "»"; }

// Fills in the subject and leaves text and began to the caller. The rules about a terminal share
// its key ("cash:5" for id 5), so it takes rule and key together to tell two conditions apart.
Condition OfCash(std::string_view rule, const CashSeen& c) {
  Condition out;
  out.rule = std::string(rule);
  out.key = "cash:" + std::to_string(c.id);
  out.store = c.store;
  out.store_name = c.store_name;
  out.cash = c.id;
  out.cash_name = c.name;
  return out;
}

std::string Percent(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Silent terminals are gathered even with cash_silent off, since store_down is decided from them;
// the second pass settles which are put out.
void Silence(const Seen& seen, const Rules& rules, std::vector<Condition>* out) {
  const Rule& silent = rules.Get(kCashSilent);
  const Rule& down = rules.Get(kStoreDown);
  const Rule& never = rules.Get(kCashNever);
  const auto limit = static_cast<common::Duration>(silent.At("minutes") * common::kMinute);
  const auto never_limit = static_cast<common::Duration>(never.At("hours") * common::kHour);
  // Per store: its terminals, and those of them silent or never heard of.
  struct StoreCount {
    std::string name;
    size_t cashes = 0, quiet = 0;
    std::vector<Condition> silent;
  };
  std::map<int64_t, StoreCount> stores;
  for (const CashSeen& c : seen.cashes) {
    StoreCount& s = stores[c.store];
    s.name = c.store_name;
    ++s.cashes;
    // Never heard of: counted as quiet whether or not cash_never is on or due, so that such a
    // terminal doesn't keep its store from being down.
    if (!c.open_silence) {
      ++s.quiet;
      if (never.enabled && common::Sub(seen.now, c.known_since) >= never_limit) {
        Condition cond = OfCash(kCashNever, c);
        cond.text = "Касса " + Quoted(c.name) + " не подключалась ни разу за " +
                    Minutes(common::Sub(seen.now, c.known_since));
        // Known for 25 hours under a limit of 24, it began an hour ago.
        cond.began = common::Add(c.known_since, never_limit);
        out->push_back(std::move(cond));
      }
      continue;
    }
    // A terminal skipped here isn't quiet either, so one that is catching up keeps its store from
    // being down. Silence of exactly the limit still passes.
    if (!c.store_open || c.delivering || *c.open_silence <= limit) continue;
    ++s.quiet;
    Condition cond = OfCash(kCashSilent, c);
    cond.text =
        "Касса " + Quoted(c.name) + " молчит " + Minutes(*c.open_silence) + " в часы работы";
    // The silence passed its limit that much opening time ago, so at least
    // that long ago.
    cond.began = common::Add(seen.now, -(*c.open_silence - limit));
    s.silent.push_back(std::move(cond));
  }
  for (auto& [id, s] : stores) {
    // A store whose terminals have all never been heard of stops here: store_down needs at least
    // one that fell silent.
    if (s.silent.empty()) continue;
    if (down.enabled && s.quiet == s.cashes) {
      Condition cond;
      cond.rule = std::string(kStoreDown);
      cond.key = "store:" + std::to_string(id);
      cond.store = id;
      cond.store_name = s.name;
      cond.text =
          "Магазин " + Quoted(s.name) + ": молчат все кассы (" + std::to_string(s.cashes) + ")";
      // The store is down since its last terminal fell silent.
      for (const Condition& c : s.silent) {
        // The latest beginning wins: under a limit of 30 minutes, silences of 40 and 50 began 10
        // and 20 minutes ago, and the store went down 10 minutes ago.
        if (c.began && (!cond.began || *cond.began < *c.began)) cond.began = c.began;
      }
      out->push_back(std::move(cond));
      for (Condition& c : s.silent) {
        c.held_back = true;
        out->push_back(std::move(c));
      }
      continue;
    }
    if (!silent.enabled) continue;
    for (Condition& c : s.silent) out->push_back(std::move(c));
  }
}

void Interventions(const Seen& seen, const Rule& rule, std::vector<Condition>* out) {
  constexpr int64_t kFewest = 10;  // receipts an hour needs to count
  // Divides by receipts, so callers check kFewest first, which also rules out zero.
  const auto rate = [](const Activity& a) {
    return 100.0 * static_cast<double>(a.interventions) / static_cast<double>(a.receipts);
  };
  for (const CashSeen& c : seen.cashes) {
    auto it = seen.hour.find(c.id);
    if (it == seen.hour.end() || it->second.receipts < kFewest) continue;
    const double now = rate(it->second);
    double sum = 0;
    int hours = 0;
    for (const auto& week : seen.weeks_before) {
      auto w = week.find(c.id);
      if (w == week.end() || w->second.receipts < kFewest) continue;
      sum += rate(w->second);
      ++hours;
    }
    // The mean of the weeks' rates, each week weighing the same however many receipts it had. At 0
    // (no week counted, or none with interventions) the factor test is off and per_100 decides
    // alone.
    const double usual = hours > 0 ? sum / hours : 0;
    const bool above = now > rule.At("per_100");
    const bool unusual = usual > 0 && now > rule.At("factor") * usual;
    if (!above && !unusual) continue;
    Condition cond = OfCash(kInterventions, c);
    cond.text = "Касса " + Quoted(c.name) + ": " + Percent(now) +
                " вмешательств на 100 чеков за час" +
                (usual > 0 ? " (обычно " + Percent(usual) + ")" : "");
    out->push_back(std::move(cond));
  }
}

}  // namespace

// Cuts off what is short of a full minute: 59 min 59 s gives "59 мин", 185 minutes "3 ч 05 мин".
std::string Minutes(common::Duration d) {
  const int64_t minutes = d / common::kMinute;
  if (minutes < 60) return std::to_string(minutes) + " мин";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lld ч %02lld мин", static_cast<long long>(minutes / 60),
                static_cast<long long>(minutes % 60));
  return buf;
}

// With silence false cash_never is left out too, as Silence judges all three of its rules.
std::vector<Condition> Decide(const Seen& seen, const Rules& rules, bool silence) {
  std::vector<Condition> out;
  if (silence) Silence(seen, rules, &out);
  if (const Rule& r = rules.Get(kClockSkew); r.enabled) {
    const auto limit = static_cast<common::Duration>(r.At("minutes") * common::kMinute);
    for (const CashSeen& c : seen.cashes) {
      if (!c.clock_ahead || *c.clock_ahead <= limit) continue;
      Condition cond = OfCash(kClockSkew, c);
      cond.text = "Часы кассы " + Quoted(c.name) + " спешат на " + Minutes(*c.clock_ahead);
      out.push_back(std::move(cond));
    }
  }
  if (const Rule& r = rules.Get(kUnknownAddress); r.enabled) {
    for (const auto& [address, attempts] : seen.unknown_attempts) {
      if (static_cast<double>(attempts) < r.At("attempts")) continue;
      Condition cond;
      cond.rule = std::string(kUnknownAddress);
      cond.key = "address:" + address;
      cond.address = address;
      cond.text = "Неизвестный адрес " + address + " подключается: " + std::to_string(attempts) +
                  " попыток за час";
      out.push_back(std::move(cond));
    }
  }
  // Without the full set of hours the rule isn't judged, and Finish leaves it out of the evaluated
  // rules as well.
  if (const Rule& r = rules.Get(kInterventions); r.enabled && seen.activity_read) {
    Interventions(seen, r, &out);
  }
  // Storage and disk have keys of their own, so both conditions can hold at once under the one
  // rule.
  if (const Rule& r = rules.Get(kServer); r.enabled) {
    if (!seen.storage_fault.empty()) {
      Condition cond;
      cond.rule = std::string(kServer);
      cond.key = "server:storage";
      cond.text = "Сервер: база данных не принимает записи: " + seen.storage_fault;
      out.push_back(std::move(cond));
    }
    if (seen.disk_free_percent && *seen.disk_free_percent < r.At("free_percent")) {
      Condition cond;
      cond.rule = std::string(kServer);
      cond.key = "server:disk";
      cond.text =
          "Сервер: на диске базы данных свободно " + Percent(*seen.disk_free_percent) + " %";
      out.push_back(std::move(cond));
    }
  }
  return out;
}

}  // namespace alerts
