// Range planning over stored date texts: which summary buckets lie wholly
// inside a window and which raw rows are left at its edges.
//
// A bucket of level L is the set of stored texts whose first L bytes are its
// key (a shorter text is its own key). Windows are open text intervals
// (from, to) compared as SQLite's BINARY collation compares text (memcmp
// order, shorter first on a tie), so planning is pure byte arithmetic and
// holds for any text, whatever its layout or offset:
//
//   keys of level L in [Succ(from[:L]), to[:L])   are wholly inside;
//   the rows of those buckets are exactly the texts in that interval.
//
// With coarser levels nested inside finer ones, a window splits into
//   raw (from, r1) | level Lf [a, b) | ... | coarsest [a, b) | ... | raw [r2, to)
// where each finer level covers what the next coarser one leaves at both
// ends. Example, levels 7, 10, 13 (month, day, hour) and the window
// ("2024-05-01 10:30:00+00:00", "2024-07-02 03:00:00+00:00"):
//   raw   ("2024-05-01 10:30:00+00:00", "2024-05-01 11")
//   hours ["2024-05-01 11", "2024-05-02") and ["2024-07-02", "2024-07-02 03")
//   days  ["2024-05-02", "2024-06") and ["2024-07", "2024-07-02")
//   months ["2024-06", "2024-07")
//   raw   ["2024-07-02 03", "2024-07-02 03:00:00+00:00")
//
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db::summary {

// The smallest text greater than every text that starts with prefix:
// trailing 0xFF bytes dropped, the last byte raised by one. None when the
// prefix is empty or all 0xFF.
std::optional<std::string> Succ(std::string_view prefix);

// A half-open text interval [lo, hi); empty when !(lo < hi).
struct TextRange {
  std::string lo, hi;
  bool empty() const { return !(lo < hi); }
};

// What one level answers: at most two key ranges (head and tail).
struct LevelPlan {
  int level = 0;  // key length
  TextRange head, tail;
};

// The plan of a window over the given levels (key lengths, ascending: the
// finest last). raw_head is (from, raw_head_end), raw_tail is [raw_tail_begin,
// to); every range of every level is a range of keys. When from >= to
// nothing is inside and the raw edges alone give the (empty) answer.
struct RangePlan {
  std::string raw_head_end;       // r1
  std::string raw_tail_begin;     // r2
  std::vector<LevelPlan> levels;  // in the order given
};

RangePlan PlanRange(std::string_view from, std::string_view to, const std::vector<int>& levels);

}  // namespace db::summary
