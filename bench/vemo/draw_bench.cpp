// Time per frame of the board's renderer beside the per-dot form: a 320 x 240 frame, read four
// bytes at a time, and a 321 x 239 frame, whose rows start off word boundaries and go byte by
// byte.
#include "ccm.h"
#include "draw_per_dot.h"
#include "tobrin/byteorder.h"

#include <benchmark/benchmark.h>
#include <random>
#include <vector>

namespace
{

struct BenchFrame {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(CCM_MAX_FRAME_SIZE);
    uint8_t record[CCM_CONTROL_SIZE] = {};
    BenchFrame(uint16_t width, uint16_t height)
    {
        std::mt19937 rng(7);
        for (auto &b : bytes)
            b = static_cast<uint8_t>(rng());
        tobrin_put_le16(record + CCM_OFF_WIDTH, width);
        tobrin_put_le16(record + CCM_OFF_HEIGHT, height);
    }
};

// The table form at the frame size of the benchmark's arguments: the board's 320 x 240, and
// 321 x 239, whose rows start off word boundaries.
void BM_DrawTable(benchmark::State &state)
{
    BenchFrame f(static_cast<uint16_t>(state.range(0)), static_cast<uint16_t>(state.range(1)));
    for (auto _ : state) {
        DrawRawDataToLCD(-1, f.bytes.data(), f.record);
        benchmark::DoNotOptimize(ImageInfo);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DrawTable)->Args({320, 240})->Args({321, 239});

void BM_DrawPerDot(benchmark::State &state)
{
    BenchFrame f(320, 240);
    std::vector<uint8_t> bitmap(LCD_BITMAP_SIZE);
    for (auto _ : state) {
        draw_per_dot(-1, f.bytes.data(), f.record, bitmap.data());
        benchmark::DoNotOptimize(bitmap.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DrawPerDot);

} // namespace

BENCHMARK_MAIN();
