// Frame checks: the thresholds' edges, the frozen comparison and the hash behind it.
#include "case_name.h"
#include "frame_checks.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using namespace pcapp;

namespace
{

using testsupport::PrintTo;

std::vector<uint8_t> filled(size_t n, uint8_t v)
{
    return std::vector<uint8_t>(n, v);
}

// The first n / 2 bytes are a and the rest b, so an odd n makes the second part one byte longer.
// For an even n the mean is (a + b) / 2.
std::vector<uint8_t> halves(size_t n, uint8_t a, uint8_t b)
{
    std::vector<uint8_t> f(n, a);
    std::fill(f.begin() + static_cast<long>(n / 2), f.end(), b);
    return f;
}

// One frame and the exact mask of CHECK_ bits it must fail. The whole mask is compared, so an
// extra failure breaks a case just as a missing one does.
struct CheckCase {
    const char *name;
    std::vector<uint8_t> frame;
    uint8_t failed; // with every check on and the default thresholds, no previous frame
};

class FrameCheckCases : public testing::TestWithParam<CheckCase>
{
};

} // namespace

TEST_P(FrameCheckCases, JudgedAsExpected)
{
    const auto &c = GetParam();
    auto m = measure_frame(c.frame);
    // Without a previous frame the frozen check has nothing to compare, so only black and contrast
    // can show up in the result.
    EXPECT_EQ(judge_frame(m, std::nullopt, CheckSelection{}, CheckThresholds{}), c.failed)
        << c.name << ": min " << int{m.min} << " max " << int{m.max} << " stddev " << m.stddev;
}

// The edges differ: a maximum equal to the black level still fails, while a deviation equal to the
// contrast threshold passes. Halves of 100 and 115 deviate by 7.5 and fail; 100 and 116 deviate by
// 8 and pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameCheckCases,
    testing::Values(CheckCase{"all zero", filled(1000, 0), CHECK_BLACK | CHECK_CONTRAST},
                    CheckCase{"all at the black level", filled(1000, 16),
                              CHECK_BLACK | CHECK_CONTRAST},
                    CheckCase{"one pixel above the black level",
                              [] {
                                  // The maximum of 17 is one above the level of 16, which clears
                                  // the black check. The deviation is only about 0.54, so contrast
                                  // still fails.
                                  auto f = filled(1000, 0);
                                  f[999] = 17;
                                  return f;
                              }(),
                              CHECK_CONTRAST},
                    CheckCase{"flat grey", filled(1000, 128), CHECK_CONTRAST},
                    // Two halves a and b have a standard deviation of |a - b| / 2.
                    CheckCase{"spread just below the contrast threshold", halves(1000, 100, 115),
                              CHECK_CONTRAST},
                    CheckCase{"spread at the contrast threshold", halves(1000, 100, 116), 0},
                    CheckCase{"dark but with detail", halves(1000, 0, 40), 0},
                    CheckCase{"empty frame", {}, CHECK_BLACK | CHECK_CONTRAST}),
    testsupport::RowName{});

TEST(FrameChecks, MeasureGivesRangeMeanAndSpread)
{
    auto m = measure_frame(halves(100, 10, 30));
    EXPECT_EQ(m.min, 10);
    EXPECT_EQ(m.max, 30);
    EXPECT_DOUBLE_EQ(m.mean, 20.0);
    EXPECT_DOUBLE_EQ(m.stddev, 10.0);
}

TEST(FrameChecks, FrozenOnlyWhenIdenticalToThePreviousFrame)
{
    auto a = halves(320 * 240, 0, 200);
    auto b = a;
    // Pixel 12345 lies in the zero half and becomes 1, so the minimum of 0 and the maximum of 200
    // stay as they were.
    b[12345] ^= 1;
    auto ma = measure_frame(a), mb = measure_frame(b);
    EXPECT_EQ(judge_frame(ma, std::nullopt, {}, {}), 0) << "the first frame cannot be frozen";
    EXPECT_EQ(judge_frame(ma, ma, {}, {}), CHECK_FROZEN);
    EXPECT_EQ(judge_frame(mb, ma, {}, {}), 0) << "one changed bit is a new frame";
}

TEST(FrameChecks, SwitchedOffChecksNeverFail)
{
    // A zero frame judged against itself would fail all three checks, so each result below shows
    // just what its selection lets through. The first flag is black, the second frozen.
    auto m = measure_frame(filled(100, 0));
    EXPECT_EQ(judge_frame(m, m, CheckSelection{false, false, false}, {}), 0);
    EXPECT_EQ(judge_frame(m, m, CheckSelection{false, true, false}, {}), CHECK_FROZEN);
    EXPECT_EQ(judge_frame(m, m, CheckSelection{true, false, false}, {}), CHECK_BLACK);
}

TEST(FrameChecks, ThresholdsAreHonoured)
{
    auto m = measure_frame(halves(100, 10, 30)); // max 30, stddev 10
    // Black fails because the maximum of 30 is not above 30; contrast passes because 10.0 is not
    // below 10.0. The next two lines move one threshold at a time past its edge.
    EXPECT_EQ(judge_frame(m, std::nullopt, {}, CheckThresholds{30, 10.0}), CHECK_BLACK);
    EXPECT_EQ(judge_frame(m, std::nullopt, {}, CheckThresholds{29, 10.5}), CHECK_CONTRAST);
    EXPECT_EQ(judge_frame(m, std::nullopt, {}, CheckThresholds{29, 10.0}), 0);
}

TEST(FrameChecks, HashSeesEveryByteIncludingTheTail)
{
    // 75 bytes: two whole 32-byte steps and an 11-byte tail of two words, one of them partial.
    std::vector<uint8_t> f(75, 0x55);
    uint64_t base = frame_hash(f);
    for (size_t i = 0; i < f.size(); ++i) {
        auto g = f;
        // Each position is changed in a fresh copy, so a byte the hash skipped would leave the
        // base value and be named by its index.
        g[i] ^= 0x80;
        EXPECT_NE(frame_hash(g), base) << "byte " << i;
    }
    std::vector<uint8_t> longer(76, 0x55);
    EXPECT_NE(frame_hash(longer), base) << "the length counts";
    // With nothing but zeros, only the length can tell 8 bytes from 9, or a whole step of 32 from
    // 33.
    std::vector<uint8_t> zeros8(8, 0), zeros9(9, 0), zeros32(32, 0), zeros33(33, 0);
    EXPECT_NE(frame_hash(zeros8), frame_hash(zeros9));
    EXPECT_NE(frame_hash(zeros32), frame_hash(zeros33));
    // Words in other places of a step: a lane of their own each, so a swap is seen.
    auto swapped = halves(64, 1, 2);
    // Bytes 0 to 7 hold ones and bytes 32 to 39 hold twos. Exchanging them keeps the length and
    // the count of each value, so the hash must depend on position to notice.
    std::swap_ranges(swapped.begin(), swapped.begin() + 8, swapped.begin() + 32);
    EXPECT_NE(frame_hash(swapped), frame_hash(halves(64, 1, 2)));
}

// The one pass, each way this machine can make it, agrees with the plain arithmetic on frames
// that end inside a step, on a step, and around the blocks of the sums, with every byte value
// present.
struct PathCase {
    const char *name;
    MeasurePath path;
};

class MeasurePaths : public testing::TestWithParam<PathCase>
{
};

TEST_P(MeasurePaths, AgreeWithPlainArithmeticAtEverySize)
{
    if (!measure_path_available(GetParam().path))
        GTEST_SKIP() << "this processor cannot run that path";
    auto measure = [](const std::vector<uint8_t> &f) { return measure_frame(f, GetParam().path); };
    uint32_t seed = 12345;
    for (size_t n : {size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{4095}, size_t{4096},
                     size_t{4097}, size_t{8191}, size_t{76800}}) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> f(n);
        for (auto &v : f) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<uint8_t>(seed >> 24);
        }
        uint64_t sum = 0, squares = 0;
        for (uint8_t v : f) {
            sum += v;
            squares += uint64_t{v} * v;
        }
        const double mean = static_cast<double>(sum) / static_cast<double>(n);
        const double var = static_cast<double>(squares) / static_cast<double>(n) - mean * mean;
        auto m = measure(f);
        EXPECT_EQ(m.min, *std::min_element(f.begin(), f.end()));
        EXPECT_EQ(m.max, *std::max_element(f.begin(), f.end()));
        EXPECT_DOUBLE_EQ(m.mean, mean);
        EXPECT_NEAR(m.stddev, std::sqrt(std::max(var, 0.0)), 1e-9);
        EXPECT_EQ(m.hash, frame_hash(f));
    }
    // Extremes fill the sums of squares: 255 everywhere, over many blocks.
    auto m = measure(filled(76800, 255));
    EXPECT_EQ(m.min, 255);
    EXPECT_DOUBLE_EQ(m.mean, 255.0);
    EXPECT_DOUBLE_EQ(m.stddev, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Paths, MeasurePaths,
                         testing::Values(PathCase{"plain", MeasurePath::plain},
                                         PathCase{"sse2", MeasurePath::sse2},
                                         PathCase{"avx2", MeasurePath::avx2}),
                         testsupport::RowName{});
