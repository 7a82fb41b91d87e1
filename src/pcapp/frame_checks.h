// Frame checks: not black, not frozen, enough contrast, judged frame by frame.
#pragma once

#include "options.h"

#include <cstdint>
#include <optional>
#include <span>

namespace pcapp
{

// Bits of a frame's failed checks.
enum CheckBit : uint8_t {
    CHECK_BLACK = 1,
    CHECK_FROZEN = 2,
    CHECK_CONTRAST = 4,
};

struct FrameMeasure {
    uint8_t min = 0;
    uint8_t max = 0;
    double mean = 0;
    double stddev = 0;
    uint64_t hash = 0; // stands for the frame in the frozen check; no copy is kept
};

FrameMeasure measure_frame(std::span<const uint8_t> pixels);

// The ways the pass can be made, each with the same results: plain C++, SSE2, AVX2 (taken
// when the processor has it). measure_frame takes the best this machine runs; the others
// are for the tests and the benchmark.
enum class MeasurePath { plain, sse2, avx2 };
bool measure_path_available(MeasurePath path);
FrameMeasure measure_frame(std::span<const uint8_t> pixels, MeasurePath path);

// The checks of one frame against the previous frame of the same board (none for the first
// frame or after a change of size). Returns the failed checks as CheckBit bits.
uint8_t judge_frame(const FrameMeasure &frame, const std::optional<FrameMeasure> &previous,
                    const CheckSelection &checks, const CheckThresholds &thresholds);

// 64-bit hash of the frame's bytes.
uint64_t frame_hash(std::span<const uint8_t> pixels);

} // namespace pcapp
