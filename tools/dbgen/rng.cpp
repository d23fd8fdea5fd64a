#include "dbgen/rng.h"

namespace dbgen {

uint64_t Rng::Below(uint64_t n) {
  // Values below `threshold` would make the low residues more likely.
  const uint64_t threshold = (0 - n) % n;
  for (;;) {
    const uint64_t r = Next();
    if (r >= threshold) return r % n;
  }
}

int64_t Rng::Between(int64_t lo, int64_t hi) {
  const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1;
  const uint64_t offset = span == 0 ? Next() : Below(span);  // span 0: the whole range
  return static_cast<int64_t>(static_cast<uint64_t>(lo) + offset);
}

int64_t Rng::Around(int64_t lo, int64_t hi) {
  const int64_t a = Between(lo, hi);
  const int64_t b = Between(lo, hi);
  // The mean without overflow; rounds toward lo.
  return (a >> 1) + (b >> 1) + (a & b & 1);
}

size_t Rng::Pick(std::initializer_list<uint32_t> weights) {
  uint64_t total = 0;
  for (uint32_t w : weights) total += w;
  uint64_t r = Below(total);
  size_t i = 0;
  for (uint32_t w : weights) {
    if (r < w) return i;
    r -= w;
    ++i;
  }
  return weights.size() - 1;  // unreachable: r < total
}

}  // namespace dbgen
