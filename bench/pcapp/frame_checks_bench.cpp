// The frame checks' pass over a 320x240 frame beside a one-pass reference, the plain sum of
// the frame's bytes, timed in turn in the same run. Each repetition prints its own ratio
// (reference time over check time), so several repetitions show the spread on a busy machine.
#include "frame_checks.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace
{

constexpr size_t FRAME = 320 * 240;
constexpr int PASSES = 2000;

// The simplest pass that reads every byte once.
__attribute__((noinline)) uint64_t byte_sum(std::span<const uint8_t> pixels)
{
    uint64_t sum = 0;
    for (uint8_t p : pixels)
        sum += p;
    return sum;
}

// Microseconds a pass of f, over PASSES passes of a frame that changes a little each time.
template <typename F> double microseconds_a_pass(std::vector<uint8_t> &frame, F f)
{
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < PASSES; ++i) {
        ++frame[static_cast<size_t>(i) * 7919 % frame.size()];
        benchmark::DoNotOptimize(f(std::span<const uint8_t>(frame)));
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
               .count() /
           PASSES;
}

void BM_FrameChecksVsOnePass(benchmark::State &state)
{
    std::vector<uint8_t> frame(FRAME);
    for (size_t i = 0; i < FRAME; ++i)
        frame[i] = static_cast<uint8_t>((i % 320) ^ (i / 320));
    double checks = 0, reference = 0;
    for (auto _ : state) {
        reference = microseconds_a_pass(frame, byte_sum);
        checks = microseconds_a_pass(
            frame, [](std::span<const uint8_t> pixels) { return pcapp::measure_frame(pixels); });
        state.SetIterationTime((reference + checks) * PASSES / 1e6);
    }
    state.counters["checks_us"] = checks;
    state.counters["reference_us"] = reference;
    state.counters["ratio"] = checks > 0 ? reference / checks : 0;
}

} // namespace

BENCHMARK(BM_FrameChecksVsOnePass)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
