// Per-frame latencies of one board in constant space: exact count, minimum and maximum, and
// the median and 99th percentile from log-spaced buckets, within 1 % of the exact values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pcapp
{

struct LatencySummary {
    double min = 0;
    double median = 0; // the middle value; the mean of the two middle values for an even count
    double p99 = 0;    // nearest rank: the smallest value with at least 99 % of values at or below
    double max = 0;
    bool empty = true;
};

class LatencyHistogram
{
  public:
    // Values from LOWEST_MS to HIGHEST_MS are summarised within this relative error; values
    // outside fall into the first or last bucket (the minimum and maximum stay exact).
    static constexpr double RELATIVE_ERROR = 0.01;
    static constexpr double LOWEST_MS = 1e-3;
    static constexpr double HIGHEST_MS = 1e7;

    void add(double ms);
    uint64_t count() const { return count_; }
    // min and max exact; median and p99 within RELATIVE_ERROR of the exact order statistics.
    LatencySummary summary() const;

  private:
    // Bucket i holds [LOWEST_MS * RATIO^i, LOWEST_MS * RATIO^(i+1)); its representative value,
    // 2 lo hi / (lo + hi), is within (RATIO - 1) / (RATIO + 1) = 0.99 % of everything in it.
    static constexpr double RATIO = 1.02;
    static constexpr size_t BUCKETS = 1164; // log(HIGHEST_MS / LOWEST_MS) / log(RATIO), rounded up

    static size_t bucket_of(double ms);
    static double bucket_value(size_t bucket);
    // The value of rank k (1-based) in sorted order, from the buckets.
    double value_at_rank(uint64_t rank) const;

    std::array<uint64_t, BUCKETS> counts_{};
    uint64_t count_ = 0;
    double min_ = 0;
    double max_ = 0;
};

} // namespace pcapp
