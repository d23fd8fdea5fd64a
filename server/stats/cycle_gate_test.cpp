// The admission of request cycles: a bound on cycles in flight, waiting in
// arrival order, places freed by finished cycles and by cycles whose call
// has ended.
#include "stats/cycle_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace stats {
namespace {

TEST(CycleGate, CyclesBeyondTheBoundWaitInOrderForAFreePlace) {
  CycleGate gate(2);
  std::vector<std::string> started;
  auto cycle = [&](std::string name, bool live = true) {
    return [&started, name, live] {
      if (live) started.push_back(name);
      return live;
    };
  };
  gate.Admit(cycle("a"));
  gate.Admit(cycle("b"));
  gate.Admit(cycle("c"));
  gate.Admit(cycle("gone", false));  // its call ends while it waits
  gate.Admit(cycle("d"));
  EXPECT_EQ(started, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(gate.Waiting(), 3u);

  gate.Finished();  // c takes the place
  EXPECT_EQ(started, (std::vector<std::string>{"a", "b", "c"}));
  gate.Finished();  // the ended call frees its place at once: d starts
  EXPECT_EQ(started, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(gate.Waiting(), 0u);

  CycleGate::Counts counts = gate.counts();
  EXPECT_EQ(counts.due, 5u);
  EXPECT_EQ(counts.deferred, 3u);
  EXPECT_EQ(counts.run, 4u);
}

// A cycle that finishes from inside its own start (its task was done
// before the completion was attached) neither recurses nor loses a place.
TEST(CycleGate, CycleFinishedWhileStartingFreesItsPlace) {
  CycleGate gate(1);
  int runs = 0;
  for (int i = 0; i < 10000; ++i) {
    gate.Admit([&] {
      ++runs;
      gate.Finished();
      return true;
    });
  }
  EXPECT_EQ(runs, 10000);
  EXPECT_EQ(gate.Waiting(), 0u);
  int later = 0;
  gate.Admit([&] { return ++later, true; });
  EXPECT_EQ(later, 1);
}

}  // namespace
}  // namespace stats
