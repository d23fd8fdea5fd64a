// What the benchmarks print beside their figures: the machine's load, and
// nearest-rank percentiles of a set of timings.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// "load average 1.20 0.90 0.70 (2 cores)": on a shared machine every figure
// includes someone else's work.
inline std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  in >> one >> five >> fifteen;
  char text[96];
  std::snprintf(text, sizeof text, "load average %.2f %.2f %.2f (%u cores)", one, five, fifteen,
                std::thread::hardware_concurrency());
  return text;
}

// The nearest-rank p-th percentile (0 < p <= 1) of v; 0 for none.
inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

}  // namespace bench
