// One pass over a frame gives its range, spread and hash; the checks compare those.
#include "frame_checks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pcapp
{

uint64_t frame_hash(std::span<const uint8_t> pixels)
{
    // Eight bytes a step, multiply-rotate mixing, the length folded in at the end.
    constexpr uint64_t k1 = 0x9e3779b97f4a7c15ull, k2 = 0xc2b2ae3d27d4eb4full;
    uint64_t h = 0x243f6a8885a308d3ull;
    size_t i = 0, n = pixels.size();
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, pixels.data() + i, 8);
        h ^= v * k1;
        h = ((h << 29) | (h >> 35)) * k2;
    }
    uint64_t tail = 0;
    for (size_t s = 0; i < n; ++i, s += 8)
        tail |= uint64_t{pixels[i]} << s;
    h ^= tail * k1 ^ n;
    h ^= h >> 33;
    h *= k2;
    h ^= h >> 29;
    return h;
}

FrameMeasure measure_frame(std::span<const uint8_t> pixels)
{
    FrameMeasure m;
    if (pixels.empty())
        return m;
    // Blocks small enough for 32-bit sums of squares (4096 * 255 * 255 < 2^32), so that the
    // inner loop vectorises.
    constexpr size_t BLOCK = 4096;
    uint64_t sum = 0, sumsq = 0;
    uint8_t lo = 255, hi = 0;
    for (size_t begin = 0; begin < pixels.size(); begin += BLOCK) {
        size_t end = std::min(pixels.size(), begin + BLOCK);
        uint32_t s = 0, sq = 0;
        uint8_t block_lo = 255, block_hi = 0;
        for (size_t i = begin; i < end; ++i) {
            uint32_t p = pixels[i];
            s += p;
            sq += p * p;
            block_lo = std::min<uint8_t>(block_lo, pixels[i]);
            block_hi = std::max<uint8_t>(block_hi, pixels[i]);
        }
        sum += s;
        sumsq += sq;
        lo = std::min(lo, block_lo);
        hi = std::max(hi, block_hi);
    }
    double n = static_cast<double>(pixels.size());
    m.min = lo;
    m.max = hi;
    m.mean = static_cast<double>(sum) / n;
    double var = static_cast<double>(sumsq) / n - m.mean * m.mean;
    m.stddev = var > 0 ? std::sqrt(var) : 0.0;
    m.hash = frame_hash(pixels);
    return m;
}

uint8_t judge_frame(const FrameMeasure &frame, const std::optional<FrameMeasure> &previous,
                    const CheckSelection &checks, const CheckThresholds &thresholds)
{
    uint8_t failed = 0;
    if (checks.black && frame.max <= thresholds.black_level)
        failed |= CHECK_BLACK;
    if (checks.frozen && previous && previous->hash == frame.hash)
        failed |= CHECK_FROZEN;
    if (checks.contrast && frame.stddev < thresholds.min_contrast)
        failed |= CHECK_CONTRAST;
    return failed;
}

} // namespace pcapp
