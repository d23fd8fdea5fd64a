// Counters, gauges and histograms with labels, and their text in the
// Prometheus text exposition format (version 0.0.4).
//
// A Registry holds metric families in the order they were added. A family
// is either kept here (counters and histograms that the code updates as
// things happen) or pulled: a function that reads its samples, counters or
// gauges, from a component at every scrape, for values the component
// already keeps (queue lengths, counts of its own, a file's size).
//
// Names and label names follow the format's rules ([a-zA-Z_:][a-zA-Z0-9_:]*);
// label values and help texts are escaped by the writer.
//
// Thread safety: families are added during start-up, before Text() or any
// update is called from other threads; after that every member may be
// called from any thread. A child returned by With() lives as long as the
// registry.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace metrics {

using Labels = std::vector<std::string>;  // values, in the order of the family's label names

class Counter {
 public:
  void Add(uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

class Histogram {
 public:
  // bounds: the buckets' upper bounds, ascending; +Inf is implied.
  explicit Histogram(const std::vector<double>& bounds);
  void Observe(double value);

  struct Snapshot {
    std::vector<uint64_t> cumulative;  // per bound, then +Inf
    double sum = 0;
    uint64_t count = 0;
  };
  Snapshot Read() const;

 private:
  const std::vector<double> bounds_;
  mutable std::mutex mu_;
  std::vector<uint64_t> counts_;  // guarded by mu_: per bucket, +Inf last
  double sum_ = 0;                // guarded by mu_
};

// The children of one family, one per label value list.
template <class Child>
class Family {
 public:
  using Make = std::function<std::unique_ptr<Child>()>;
  explicit Family(Make make) : make_(std::move(make)) {}
  // The child for these label values, made at its first use.
  Child& With(const Labels& values) {
    std::lock_guard lock(mu_);
    std::unique_ptr<Child>& child = children_[values];
    if (!child) child = make_();
    return *child;
  }
  // Calls fn for every child, in the order of their label values.
  void Each(const std::function<void(const Labels&, const Child&)>& fn) const {
    std::lock_guard lock(mu_);
    for (const auto& [values, child] : children_) fn(values, *child);
  }

 private:
  const Make make_;
  mutable std::mutex mu_;
  std::map<Labels, std::unique_ptr<Child>> children_;  // guarded by mu_
};

enum class Type { kCounter, kGauge };

// One sample of a pulled family.
struct Sample {
  Labels labels;
  double value = 0;
};

class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  Family<Counter>& AddCounter(std::string name, std::string help, std::vector<std::string> labels);
  Family<Histogram>& AddHistogram(std::string name, std::string help,
                                  std::vector<std::string> labels, std::vector<double> bounds);
  // A family whose samples read() returns at every scrape; read runs on the
  // scraping thread and must not block for long.
  void AddPulled(std::string name, std::string help, Type type, std::vector<std::string> labels,
                 std::function<std::vector<Sample>()> read);

  // Every family in the text format, in the order they were added.
  std::string Text() const;

 private:
  struct Entry;
  std::vector<std::unique_ptr<Entry>> entries_;
};

// The format's text of a sample value: "+Inf", "-Inf", "NaN", otherwise
// the shortest decimal text that reads back as the same value ("3",
// "0.005", "1e+20").
std::string FormatValue(double value);

}  // namespace metrics
