/*
 * Stores metric families and renders them as exposition text. Each Add method appends an Entry
 * whose write closure hides the kind of family: counters and histograms walk children shared with
 * the caller, while pulled families call their reader. Text goes through the entries in order,
 * writes the HELP and TYPE lines and lets the closure append the samples. It reads entries_
 * without a lock, so adding families must be over before other threads call it.
 */
#include "metrics/metrics.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace metrics {
namespace {

// Label values escape backslash, double quote and line feed; help texts
// backslash and line feed.
std::string Escape(std::string_view text, bool quote) {
  // A single pass over the input, so the backslashes added here are not escaped again. With quote
  // set, a"b becomes a\"b; without it, the quote passes unchanged.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

// {name="value",...}; empty without labels. extra is one more pair already
// written as name="value" (a histogram's le), or empty.
std::string LabelText(const std::vector<std::string>& names, const Labels& values,
                      std::string_view extra = {}) {
  // An empty out means that no brace is open yet. Label route with value x and extra le="1" give
  // {route="x",le="1"}.
  std::string out;
  // Stops at the shorter list, so surplus names or values are left out.
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
    out += out.empty() ? "{" : ",";
    out += fmt::format("{}=\"{}\"", names[i], Escape(values[i], true));
  }
  if (!extra.empty()) {
    out += out.empty() ? "{" : ",";
    out += extra;
  }
  if (!out.empty()) out += '}';
  return out;
}

}  // namespace

std::string FormatValue(double value) {
  // NaN and infinities are handled first because fmt would write "nan" and "inf", not the format's
  // spelling.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  return fmt::format("{}", value);  // the shortest text that reads back as the same value
}

Histogram::Histogram(const std::vector<double>& bounds)
    : bounds_(bounds), counts_(bounds.size() + 1, 0) {}

void Histogram::Observe(double value) {
  // lower_bound finds the first bound not below value, so a value equal to a bound belongs to that
  // bucket. With bounds 0.005, 0.1 and 1, 0.005 gives index 0 and 7 gives 3, the +Inf bucket.
  // bounds_ is const and needs no lock.
  const size_t bucket =
      std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin();
  std::lock_guard lock(mu_);
  ++counts_[bucket];
  sum_ += value;
}

Histogram::Snapshot Histogram::Read() const {
  Snapshot s;
  // One lock covers buckets, sum and count, so they describe the same moment. Stored counts 2, 1,
  // 1, 1 become 2, 3, 4, 5 with count 5.
  std::lock_guard lock(mu_);
  s.cumulative.reserve(counts_.size());
  for (uint64_t n : counts_) {
    s.count += n;
    s.cumulative.push_back(s.count);
  }
  s.sum = sum_;
  return s;
}

// write receives its Entry as an argument, since the name and labels are moved into the Entry and
// the closures have no copy of them.
struct Registry::Entry {
  std::string name;
  std::string help;
  std::string type;  // as the TYPE line says it
  std::vector<std::string> labels;
  // Appends the family's sample lines.
  std::function<void(const Entry&, std::string*)> write;
};

// Constructor and destructor are defined here, where Entry is complete, as the vector of
// unique_ptr needs to destroy it.
Registry::Registry() = default;
Registry::~Registry() = default;

Family<Counter>& Registry::AddCounter(std::string name, std::string help,
                                      std::vector<std::string> labels) {
  auto family =
      std::make_shared<Family<Counter>>([] { return std::make_unique<Counter>(); });
  entries_.push_back(std::make_unique<Entry>(Entry{
      std::move(name), std::move(help), "counter", std::move(labels),
      [family](const Entry& e, std::string* out) {
        // Each holds the family's mutex during the callback, so calling With on the same family in
        // here would deadlock.
        family->Each([&](const Labels& values, const Counter& c) {
          *out += fmt::format("{}{} {}\n", e.name, LabelText(e.labels, values), c.Value());
        });
      }}));
  // The closure in entries_ shares ownership, which keeps this reference valid as long as the
  // registry.
  return *family;
}

Family<Histogram>& Registry::AddHistogram(std::string name, std::string help,
                                          std::vector<std::string> labels,
                                          std::vector<double> bounds) {
  auto family = std::make_shared<Family<Histogram>>(
      [bounds] { return std::make_unique<Histogram>(bounds); });
  entries_.push_back(std::make_unique<Entry>(Entry{
      std::move(name), std::move(help), "histogram", std::move(labels),
      [family, bounds](const Entry& e, std::string* out) {
        family->Each([&](const Labels& values, const Histogram& h) {
          const Histogram::Snapshot s = h.Read();
          for (size_t i = 0; i < s.cumulative.size(); ++i) {
            // cumulative has one element more than bounds; that last index becomes "+Inf".
            const std::string le = i < bounds.size() ? FormatValue(bounds[i]) : "+Inf";
            *out += fmt::format("{}_bucket{} {}\n", e.name,
                                LabelText(e.labels, values, fmt::format("le=\"{}\"", le)),
                                s.cumulative[i]);
          }
          const std::string labels = LabelText(e.labels, values);
          *out += fmt::format("{}_sum{} {}\n", e.name, labels, FormatValue(s.sum));
          *out += fmt::format("{}_count{} {}\n", e.name, labels, s.count);
        });
      }}));
  return *family;
}

void Registry::AddPulled(std::string name, std::string help, Type type,
                         std::vector<std::string> labels,
                         std::function<std::vector<Sample>()> read) {
  entries_.push_back(std::make_unique<Entry>(Entry{
      std::move(name), std::move(help), type == Type::kCounter ? "counter" : "gauge",
      std::move(labels), [read = std::move(read)](const Entry& e, std::string* out) {
        // The type changes only the TYPE line: both kinds print through FormatValue.
        for (const Sample& s : read()) {
          *out += fmt::format("{}{} {}\n", e.name, LabelText(e.labels, s.labels),
                              FormatValue(s.value));
        }
      }}));
}

std::string Registry::Text() const {
  std::string out;
  for (const auto& e : entries_) {
    // Written even for a family that has no samples yet.
    out += fmt::format("# HELP {} {}\n# TYPE {} {}\n", e->name, Escape(e->help, false), e->name,
                       e->type);
    e->write(*e, &out);
  }
  return out;
}

}  // namespace metrics
