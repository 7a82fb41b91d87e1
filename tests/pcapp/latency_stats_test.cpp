// Latency summary from the histogram: min and max exact, median (mean of the two middle
// values for an even count) and nearest-rank p99 within 1 % of the exact order statistics.
#include "case_name.h"
#include "latency_stats.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numeric>
#include <random>
#include <vector>

namespace
{

using pcapp::LatencyHistogram;
using testsupport::PrintTo;

std::vector<double> one_to(int n)
{
    std::vector<double> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), 1.0);
    // Unsorted input: reverse it.
    std::reverse(v.begin(), v.end());
    return v;
}

pcapp::LatencySummary summarize(const std::vector<double> &values)
{
    LatencyHistogram h;
    for (double v : values)
        h.add(v);
    EXPECT_EQ(h.count(), values.size());
    return h.summary();
}

void expect_within_error(double got, double exact, const char *what)
{
    EXPECT_LE(std::abs(got - exact), LatencyHistogram::RELATIVE_ERROR * exact)
        << what << ": " << got << " for " << exact;
}

struct StatsCase {
    const char *name;
    std::vector<double> values;
    double min, median, p99, max;
};

class LatencyCases : public testing::TestWithParam<StatsCase>
{
};

} // namespace

TEST_P(LatencyCases, Summarized)
{
    const auto &c = GetParam();
    auto s = summarize(c.values);
    EXPECT_FALSE(s.empty);
    EXPECT_DOUBLE_EQ(s.min, c.min);
    EXPECT_DOUBLE_EQ(s.max, c.max);
    expect_within_error(s.median, c.median, "median");
    expect_within_error(s.p99, c.p99, "p99");
}

INSTANTIATE_TEST_SUITE_P(Cases, LatencyCases,
                         testing::Values(StatsCase{"one", {4.5}, 4.5, 4.5, 4.5, 4.5},
                                         StatsCase{"three", {3, 1, 2}, 1, 2, 3, 3},
                                         StatsCase{"four", {4, 1, 3, 2}, 1, 2.5, 4, 4},
                                         StatsCase{"n100", one_to(100), 1, 50.5, 99, 100},
                                         StatsCase{"n101", one_to(101), 1, 51, 100, 101},
                                         StatsCase{"n200", one_to(200), 1, 100.5, 198, 200},
                                         StatsCase{"n1000", one_to(1000), 1, 500.5, 990, 1000},
                                         // Beyond the buckets: the extremes stay exact.
                                         StatsCase{"outside", {1e-5, 2e8}, 1e-5, 1e8, 2e8, 2e8}),
                         testsupport::RowName{});

TEST(LatencyStats, EmptyIsMarkedEmpty)
{
    LatencyHistogram h;
    EXPECT_TRUE(h.summary().empty);
    EXPECT_EQ(h.count(), 0u);
}

TEST(LatencyStats, ManySpreadValuesStayWithinOnePercent)
{
    // Values spread over seven decades, and a narrow cluster of nearly equal values (all in
    // one or two buckets), against the exact order statistics of the same values.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> exponent(-2, 5);
    std::normal_distribution<double> cluster(1.5, 0.002);
    for (int shape = 0; shape < 2; ++shape) {
        SCOPED_TRACE(shape == 0 ? "spread" : "cluster");
        for (size_t n : {2u, 99u, 1000u, 100001u}) {
            std::vector<double> v(n);
            for (auto &x : v)
                x = shape == 0 ? std::pow(10.0, exponent(random)) : cluster(random);
            auto s = summarize(v);
            std::sort(v.begin(), v.end());
            double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
            double p99 = v[(99 * n + 99) / 100 - 1];
            EXPECT_DOUBLE_EQ(s.min, v.front());
            EXPECT_DOUBLE_EQ(s.max, v.back());
            expect_within_error(s.median, median, "median");
            expect_within_error(s.p99, p99, "p99");
        }
    }
}
