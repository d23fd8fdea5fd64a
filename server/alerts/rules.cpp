/*
 * Holds the table of built-in alert rules and lays JSON settings over it. Rules::Of starts each
 * rule from its row in Defaults and applies the stored members, while Rules::Edit changes one rule
 * of a loaded set. Both go through ApplyMember, so stored and submitted values meet the same
 * limits, but Of drops a bad member and keeps the rest where Edit rejects the whole change. Which
 * rules exist, and their order, comes from the table alone.
 */
#include "alerts/rules.h"

#include <algorithm>

#include "api/types.h"

namespace alerts {
namespace {

// A threshold's default and the largest value it takes.
struct Threshold {
  const char* name;
  double value;
  double most;
};

struct Default {
  std::string_view rule;
  double hold, repeat;
  std::vector<Threshold> thresholds;
};

// A week of minutes: the largest hold-down and repeat interval.
constexpr double kMostMinutes = 7 * 24 * 60;

// Built on the first call and kept from then on, so the pointers ThresholdOf hands out stay valid.
// The order of the rows becomes the order of Rules::All.
const std::vector<Default>& Defaults() {
  static const std::vector<Default> kDefaults = {
      {kCashSilent, 5, 60, {{"minutes", 30, kMostMinutes}}},
      {kStoreDown, 5, 60, {}},
      {kCashNever, 0, 0, {{"hours", 24, 24 * 366}}},
      {kUnknownAddress, 0, 0, {{"attempts", 3, 1e9}}},
      {kInterventions, 5, 60, {{"per_100", 20, 1e6}, {"factor", 3, 1e6}}},
      {kClockSkew, 5, 0, {{"minutes", 5, kMostMinutes}}},
      {kServer, 1, 60, {{"free_percent", 5, 100}}},
  };
  return kDefaults;
}

// Gives nullptr both for an unknown rule and for a threshold the rule does not have.
const Threshold* ThresholdOf(std::string_view rule, const std::string& name) {
  for (const Default& d : Defaults()) {
    if (d.rule != rule) continue;
    for (const Threshold& t : d.thresholds) {
      if (name == t.name) return &t;
    }
  }
  return nullptr;
}

common::Error BadField(const std::string& field, const std::string& why) {
  return api::errorResponse::New(400, "error.alert.rule.value",
                                 "Неверное значение поля «" + field + "»: " + why);
}

// Applies one member to rule; an error names the field.
common::Error ApplyMember(Rule* rule, const std::string& key, const nlohmann::json& v) {
  if (key == "enabled") {
    if (!v.is_boolean()) return BadField(key, "нужно true или false");
    rule->enabled = v.get<bool>();
    return {};
  }
  if (key == "for" || key == "repeat") {
    // The range is tested as a negated "inside", so a NaN, which fails every comparison, is
    // refused too. Zero is allowed here, unlike for thresholds: no hold-down, or no repeats.
    if (!v.is_number() || !(v.get<double>() >= 0 && v.get<double>() <= kMostMinutes)) {
      return BadField(key, "нужно число минут от 0 до 10080");
    }
    (key == "for" ? rule->hold_minutes : rule->repeat_minutes) = v.get<double>();
    return {};
  }
  const Threshold* t = ThresholdOf(rule->name, key);
  if (t == nullptr) return BadField(key, "у правила нет такого параметра");
  // Zero is refused and the limit itself is accepted: free_percent takes 100 but not 0 or 100.5.
  if (!v.is_number() || !(v.get<double>() > 0 && v.get<double>() <= t->most)) {
    return BadField(key, "нужно положительное число не больше " + nlohmann::json(t->most).dump());
  }
  rule->thresholds[key] = v.get<double>();
  return {};
}

}  // namespace

bool IsSilenceRule(std::string_view rule) {
  return rule == kCashSilent || rule == kStoreDown || rule == kCashNever;
}

nlohmann::json Rule::Json() const {
  nlohmann::json j = {
      {"rule", name}, {"enabled", enabled}, {"for", hold_minutes}, {"repeat", repeat_minutes}};
  // Thresholds sit beside the fixed members, the same flat shape ApplyMember reads back one key at
  // a time.
  for (const auto& [k, v] : thresholds) j[k] = v;
  return j;
}

Rules Rules::Of(const std::map<std::string, std::string>& stored) {
  Rules out;
  for (const Default& d : Defaults()) {
    Rule r{std::string(d.rule), true, d.hold, d.repeat, {}};
    for (const Threshold& t : d.thresholds) r.thresholds[t.name] = t.value;
    if (auto it = stored.find(r.name); it != stored.end()) {
      // With exceptions off, unreadable text parses to a discarded value, which is not an object,
      // so the rule keeps its defaults.
      const nlohmann::json j = nlohmann::json::parse(it->second, nullptr, false);
      if (j.is_object()) {
        for (const auto& [k, v] : j.items()) {
          // Each member stands or falls alone. The "rule" member that Json writes is dropped here
          // as well, since ApplyMember knows no setting of that name.
          Rule tried = r;
          if (!ApplyMember(&tried, k, v)) r = std::move(tried);
        }
      }
    }
    out.rules_.push_back(std::move(r));
  }
  return out;
}

const Rule* Rules::Find(std::string_view name) const {
  auto it =
      std::find_if(rules_.begin(), rules_.end(), [&](const Rule& r) { return r.name == name; });
  return it == rules_.end() ? nullptr : &*it;
}

common::Error Rules::Edit(const nlohmann::json& change, Rule* out) {
  if (!change.is_object() || !change.contains("rule") || !change["rule"].is_string()) {
    return BadField("rule", "нужно имя правила");
  }
  const std::string name = change["rule"].get<std::string>();
  auto it =
      std::find_if(rules_.begin(), rules_.end(), [&](const Rule& r) { return r.name == name; });
  if (it == rules_.end()) return BadField("rule", "нет правила «" + name + "»");
  // Members are applied to a copy, so if the second of two is bad, the first does not stay behind
  // in rules_.
  Rule edited = *it;
  for (const auto& [k, v] : change.items()) {
    // This member picked the rule above; ApplyMember would refuse it as an unknown parameter.
    if (k == "rule") continue;
    if (common::Error err = ApplyMember(&edited, k, v)) return err;
  }
  *it = edited;
  *out = std::move(edited);
  return {};
}

}  // namespace alerts
