// A seeded random source whose output is the same on every platform and
// standard library: the 64-bit Mersenne Twister (its sequence is fixed by
// the C++ standard) with distributions written out here in integer
// arithmetic, since the standard library's distributions may differ
// between implementations.
//
// Thread safety: none; one Rng per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <random>

namespace dbgen {

class Rng {
 public:
  explicit Rng(uint64_t seed) : engine_(seed) {}

  // The next raw 64-bit value.
  uint64_t Next() { return engine_(); }

  // Uniform in [0, n); n must be positive. Unbiased (rejection sampling).
  uint64_t Below(uint64_t n);

  // Uniform in [lo, hi]; lo must not exceed hi.
  int64_t Between(int64_t lo, int64_t hi);

  // Triangular on [lo, hi], peaked in the middle: the mean of two uniform
  // draws, so values near the ends are rarer than those in the middle.
  int64_t Around(int64_t lo, int64_t hi);

  // True with probability per_mille / 1000.
  bool Chance(uint32_t per_mille) { return Below(1000) < per_mille; }

  // An index into weights, drawn with probability proportional to its
  // weight; the weights must not all be zero.
  size_t Pick(std::initializer_list<uint32_t> weights);

 private:
  std::mt19937_64 engine_;
};

}  // namespace dbgen
