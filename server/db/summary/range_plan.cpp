#include "db/summary/range_plan.h"

#include <algorithm>

namespace db::summary {

std::optional<std::string> Succ(std::string_view prefix) {
  std::string s(prefix);
  while (!s.empty() && static_cast<unsigned char>(s.back()) == 0xFF) s.pop_back();
  if (s.empty()) return std::nullopt;
  s.back() = static_cast<char>(static_cast<unsigned char>(s.back()) + 1);
  return s;
}

namespace {

// The keys of one level wholly inside (from, to): [Succ(from[:L]), to[:L]).
// Empty when from's prefix has no successor.
TextRange Inside(std::string_view from, std::string_view to, int level) {
  const size_t n = static_cast<size_t>(level);
  std::optional<std::string> lo = Succ(from.substr(0, n));
  if (!lo) return {};
  return {*lo, std::string(to.substr(0, n))};
}

}  // namespace

RangePlan PlanRange(std::string_view from, std::string_view to, const std::vector<int>& levels) {
  RangePlan plan;
  plan.raw_head_end = std::string(to);
  plan.raw_tail_begin = std::string(to);
  // Regions nest: a coarser level's region lies inside every finer one's.
  // `outer` is what the coarser levels already answer (empty at first).
  TextRange outer;
  std::vector<int> coarse_first(levels);
  std::sort(coarse_first.begin(), coarse_first.end());
  std::vector<LevelPlan> planned;
  for (int level : coarse_first) {
    LevelPlan lp;
    lp.level = level;
    TextRange region = Inside(from, to, level);
    if (!(from < to) || region.empty()) {
      planned.push_back(lp);
      continue;
    }
    if (outer.empty()) {
      lp.head = region;
    } else {
      lp.head = {region.lo, outer.lo};
      lp.tail = {outer.hi, region.hi};
    }
    outer = region;
    planned.push_back(lp);
  }
  if (!outer.empty()) {
    plan.raw_head_end = outer.lo;
    plan.raw_tail_begin = outer.hi;
  }
  for (int level : levels) {
    for (const LevelPlan& lp : planned) {
      if (lp.level == level) plan.levels.push_back(lp);
    }
  }
  return plan;
}

}  // namespace db::summary
