// One pass over a frame gives its range, spread and hash; the checks compare those.
#include "frame_checks.h"

#include <cmath>
#include <cstring>

namespace pcapp {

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
    uint64_t histogram[256] = {};
    for (uint8_t p : pixels)
        ++histogram[p];
    int lo = 0, hi = 255;
    while (histogram[lo] == 0)
        ++lo;
    while (histogram[hi] == 0)
        --hi;
    double sum = 0, sumsq = 0;
    for (int v = lo; v <= hi; ++v) {
        double c = static_cast<double>(histogram[v]);
        sum += c * v;
        sumsq += c * v * v;
    }
    double n = static_cast<double>(pixels.size());
    m.min = static_cast<uint8_t>(lo);
    m.max = static_cast<uint8_t>(hi);
    m.mean = sum / n;
    double var = sumsq / n - m.mean * m.mean;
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
