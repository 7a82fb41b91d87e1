// Log-spaced latency buckets and the order statistics read from them.
#include "latency_stats.h"

#include <algorithm>
#include <cmath>

namespace pcapp
{

static_assert(LatencyHistogram::RELATIVE_ERROR >= (1.02 - 1) / (1.02 + 1),
              "the bucket ratio must keep the promised error");

size_t LatencyHistogram::bucket_of(double ms)
{
    if (!(ms > LOWEST_MS)) // also NaN
        return 0;
    double i = std::floor(std::log(ms / LOWEST_MS) / std::log(RATIO));
    return i >= static_cast<double>(BUCKETS - 1) ? BUCKETS - 1 : static_cast<size_t>(i);
}

double LatencyHistogram::bucket_value(size_t bucket)
{
    double lo = LOWEST_MS * std::pow(RATIO, static_cast<double>(bucket));
    double hi = lo * RATIO;
    return 2 * lo * hi / (lo + hi);
}

void LatencyHistogram::add(double ms)
{
    if (count_ == 0 || ms < min_)
        min_ = ms;
    if (count_ == 0 || ms > max_)
        max_ = ms;
    ++count_;
    ++counts_[bucket_of(ms)];
}

double LatencyHistogram::value_at_rank(uint64_t rank) const
{
    // The smallest and largest values are known exactly; every other value is no smaller
    // than the minimum and no larger than the maximum.
    if (rank <= 1)
        return min_;
    if (rank >= count_)
        return max_;
    uint64_t seen = 0;
    for (size_t b = 0; b < BUCKETS; ++b) {
        seen += counts_[b];
        if (seen >= rank)
            return std::clamp(bucket_value(b), min_, max_);
    }
    return max_;
}

LatencySummary LatencyHistogram::summary() const
{
    LatencySummary s;
    if (count_ == 0)
        return s;
    const uint64_t n = count_;
    s.empty = false;
    s.min = min_;
    s.max = max_;
    s.median =
        n % 2 ? value_at_rank(n / 2 + 1) : (value_at_rank(n / 2) + value_at_rank(n / 2 + 1)) / 2;
    // Rank ceil(0.99 n) counted from 1; integer arithmetic avoids 0.99 * 100 = 98.99...
    s.p99 = value_at_rank(std::max<uint64_t>((99 * n + 99) / 100, 1));
    return s;
}

} // namespace pcapp
