// The built-in rules and their settings: each rule is enabled or not, has
// a hold-down ("for", minutes the condition must last before the alert
// fires), a repeat interval ("repeat", minutes between repeats while it
// fires; 0 never) and thresholds of its own, all editable by an admin and
// stored as the rule's JSON object (db::AlertRuleRow). Minutes may be
// fractional.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace alerts {

inline constexpr std::string_view kCashSilent = "cash_silent";
inline constexpr std::string_view kStoreDown = "store_down";
inline constexpr std::string_view kCashNever = "cash_never";
inline constexpr std::string_view kUnknownAddress = "unknown_address";
inline constexpr std::string_view kInterventions = "interventions";
inline constexpr std::string_view kClockSkew = "clock_skew";
inline constexpr std::string_view kServer = "server";

// Whether the rule is about silence (held back by the start-up grace).
bool IsSilenceRule(std::string_view rule);

struct Rule {
  std::string name;
  bool enabled = true;
  double hold_minutes = 0;                   // "for"
  double repeat_minutes = 0;                 // "repeat"
  std::map<std::string, double> thresholds;  // by name

  double At(const std::string& threshold) const { return thresholds.at(threshold); }
  nlohmann::json Json() const;
};

// Every rule, by name.
class Rules {
 public:
  // The defaults, with the stored settings (rule name → JSON object text)
  // laid over them; a stored member that no longer reads is skipped.
  static Rules Of(const std::map<std::string, std::string>& stored);

  const Rule* Find(std::string_view name) const;
  const Rule& Get(std::string_view name) const { return *Find(name); }
  const std::vector<Rule>& All() const { return rules_; }

  // Applies an admin's change ({"rule", members to change}) to the rule it
  // names and gives back the rule; a bad rule name or value is an API
  // error naming the field. Nothing changes on failure.
  common::Error Edit(const nlohmann::json& change, Rule* out);

 private:
  std::vector<Rule> rules_;
};

}  // namespace alerts
