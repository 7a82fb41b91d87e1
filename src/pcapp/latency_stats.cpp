// Sorts a copy of the samples and reads the order statistics from it.
#include "latency_stats.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pcapp
{

LatencySummary summarize_latencies(std::span<const double> values)
{
    LatencySummary s;
    if (values.empty())
        return s;
    std::vector<double> v(values.begin(), values.end());
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    s.empty = false;
    s.min = v.front();
    s.max = v.back();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    // Rank ceil(0.99 n) counted from 1; integer arithmetic avoids 0.99 * 100 = 98.99...
    size_t rank = (99 * n + 99) / 100;
    s.p99 = v[std::max<size_t>(rank, 1) - 1];
    return s;
}

} // namespace pcapp
