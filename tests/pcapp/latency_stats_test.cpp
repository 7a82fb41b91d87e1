// Order statistics of latencies: median of odd and even counts, nearest-rank p99.
#include "case_name.h"
#include "latency_stats.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>
#include <vector>

namespace
{

std::vector<double> one_to(int n)
{
    std::vector<double> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), 1.0);
    // Unsorted input: reverse it.
    std::reverse(v.begin(), v.end());
    return v;
}

struct StatsCase {
    std::vector<double> values;
    double min, median, p99, max;
};

void PrintTo(const StatsCase &c, std::ostream *os)
{
    *os << c.values.size() << " values";
}

class LatencyCases : public testing::TestWithParam<StatsCase>
{
};

} // namespace

TEST_P(LatencyCases, Summarized)
{
    const auto &c = GetParam();
    auto s = pcapp::summarize_latencies(c.values);
    EXPECT_FALSE(s.empty);
    EXPECT_DOUBLE_EQ(s.min, c.min);
    EXPECT_DOUBLE_EQ(s.median, c.median);
    EXPECT_DOUBLE_EQ(s.p99, c.p99);
    EXPECT_DOUBLE_EQ(s.max, c.max);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LatencyCases,
    testing::Values(StatsCase{{4.5}, 4.5, 4.5, 4.5, 4.5}, StatsCase{{3, 1, 2}, 1, 2, 3, 3},
                    StatsCase{{4, 1, 3, 2}, 1, 2.5, 4, 4}, StatsCase{one_to(100), 1, 50.5, 99, 100},
                    StatsCase{one_to(101), 1, 51, 100, 101},
                    StatsCase{one_to(200), 1, 100.5, 198, 200},
                    StatsCase{one_to(1000), 1, 500.5, 990, 1000}),
    [](const auto &p) { return std::to_string(p.param.values.size()) + "_values"; });

TEST(LatencyStats, EmptyIsMarkedEmpty)
{
    auto s = pcapp::summarize_latencies({});
    EXPECT_TRUE(s.empty);
}
