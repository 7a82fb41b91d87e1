// Summary of per-frame latencies: minimum, median, 99th percentile, maximum.
#pragma once

#include <span>

namespace pcapp
{

struct LatencySummary {
    double min = 0;
    double median = 0; // the middle value; the mean of the two middle values for an even count
    double p99 = 0;    // nearest rank: the smallest value with at least 99 % of values at or below
    double max = 0;
    bool empty = true;
};

LatencySummary summarize_latencies(std::span<const double> values);

} // namespace pcapp
