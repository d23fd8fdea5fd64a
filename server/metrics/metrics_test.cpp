/*
 * Checks the exact text a Registry produces for counters, histograms and pulled families, and the
 * number formatting beneath it. The first three tests build their own Registry, feed it and
 * compare the whole of Text(), so a change in order, escaping or spacing fails them.
 */
#include "metrics/metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace metrics {
namespace {

TEST(MetricsTest, CountersByLabelsWithEscapedValues) {
  Registry r;
  Family<Counter>& requests = r.AddCounter("app_requests_total", "Requests\nserved \\ all.",
                                           {"route", "status"});
  requests.With({"/api/cash/:id", "200"}).Add();
  // The same label values reach the same child, so 1 and 2 add up to 3. Children print sorted by
  // label values, and '/' sorts before 'a'.
  requests.With({"/api/cash/:id", "200"}).Add(2);
  requests.With({"a\"b\\c\nd", "404"}).Add();
  EXPECT_EQ(r.Text(),
            "# HELP app_requests_total Requests\\nserved \\\\ all.\n"
            "# TYPE app_requests_total counter\n"
            "app_requests_total{route=\"/api/cash/:id\",status=\"200\"} 3\n"
            "app_requests_total{route=\"a\\\"b\\\\c\\nd\",status=\"404\"} 1\n");
}

TEST(MetricsTest, HistogramBucketsAreCumulativeWithInfSumAndCount) {
  Registry r;
  Family<Histogram>& h = r.AddHistogram("app_seconds", "Latency.", {"route"}, {0.005, 0.1, 1});
  Histogram& child = h.With({"x"});
  // 0.005 equals the first bound and counts there with 0.001, giving 2; each later value adds one
  // to a further bucket, and 7.0 exceeds every bound. The sum is 7.556.
  for (double v : {0.001, 0.005, 0.05, 0.5, 7.0}) child.Observe(v);
  EXPECT_EQ(r.Text(),
            "# HELP app_seconds Latency.\n"
            "# TYPE app_seconds histogram\n"
            "app_seconds_bucket{route=\"x\",le=\"0.005\"} 2\n"
            "app_seconds_bucket{route=\"x\",le=\"0.1\"} 3\n"
            "app_seconds_bucket{route=\"x\",le=\"1\"} 4\n"
            "app_seconds_bucket{route=\"x\",le=\"+Inf\"} 5\n"
            "app_seconds_sum{route=\"x\"} 7.556\n"
            "app_seconds_count{route=\"x\"} 5\n");
}

TEST(MetricsTest, PulledFamiliesAreReadAtEveryScrapeInOrderOfAddition) {
  Registry r;
  double depth = 3;
  // depth is captured by reference, so the 5 assigned after registration is printed, not 3.
  // Samples keep the reader's order: sorted, "-100" would precede "100".
  r.AddPulled("app_depth", "Queue depth.", Type::kGauge, {"priority"},
              [&] { return std::vector<Sample>{{{"100"}, depth}, {{"-100"}, 0}}; });
  r.AddPulled("app_bytes", "Size.", Type::kCounter, {}, [] {
    // No labels means no braces, and the large whole value prints without exponent or fraction.
    return std::vector<Sample>{{{}, 1234567890123.0}};
  });
  depth = 5;
  EXPECT_EQ(r.Text(),
            "# HELP app_depth Queue depth.\n"
            "# TYPE app_depth gauge\n"
            "app_depth{priority=\"100\"} 5\n"
            "app_depth{priority=\"-100\"} 0\n"
            "# HELP app_bytes Size.\n"
            "# TYPE app_bytes counter\n"
            "app_bytes 1234567890123\n");
}

TEST(MetricsTest, FormatValue) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {42, "42"},
      {-7, "-7"},
      {0.005, "0.005"},
      {1e20, "1e+20"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  // FormatValue returns a std::string, so this compares contents, not pointers.
  for (const auto& c : cases) EXPECT_EQ(FormatValue(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace metrics
