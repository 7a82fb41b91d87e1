// Camera frame sources: every pattern deterministic and of the frame size, the moving and
// counter patterns changing with the frame number, still images fitted byte for byte.
#include "models/frame_source.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

using vboard::FrameSource;

namespace
{

struct Size {
    std::uint32_t w, h;
};
// Besides common sizes there are 7x3 and 1x1, too small for shapes cut from a fraction of the
// frame, and two empty ones. 0x5 has rows but no columns, which catches a division or remainder by
// the width.
const Size SIZES[] = {{320, 240}, {160, 120}, {400, 300}, {7, 3}, {1, 1}, {0, 0}, {0, 5}};

TEST(FramePatterns, ListNamesTheFivePatternsWithDescriptions)
{
    std::set<std::string> names;
    for (const auto &p : vboard::frame_patterns()) {
        names.insert(std::string(p.name));
        EXPECT_FALSE(p.description.empty()) << p.name;
        EXPECT_EQ(p.description.find('\n'), std::string_view::npos) << p.name;
        EXPECT_TRUE(vboard::pattern_frame_source(p.name).has_value()) << p.name;
    }
    // Comparing whole sets finds a missing pattern as well as an unexpected one, so a new pattern
    // has to be added here too.
    EXPECT_EQ(names, (std::set<std::string>{"ramp", "bars", "checker", "moving", "counter"}));
    EXPECT_TRUE(names.count(std::string(vboard::DEFAULT_FRAME_PATTERN)));
}

TEST(FramePatterns, UnknownNameIsNotAPattern)
{
    // Names must match exactly: a capital letter, a trailing space or an empty name yields no
    // source and not the default one.
    for (const char *name : {"", "Ramp", "noise", "ramp "}) {
        EXPECT_FALSE(vboard::pattern_frame_source(name).has_value()) << "'" << name << "'";
    }
}

TEST(FramePatterns, EveryPatternIsDeterministicAndOfTheFrameSize)
{
    for (const auto &p : vboard::frame_patterns()) {
        // Two sources made separately must agree frame by frame, so a frame may depend on size and
        // number alone, not on what was drawn earlier.
        const FrameSource a = *vboard::pattern_frame_source(p.name);
        const FrameSource b = *vboard::pattern_frame_source(p.name);
        for (const Size &s : SIZES) {
            // The last number is the largest 64-bit value, where arithmetic such as k * 4 wraps
            // round; the frame must still have the right size.
            for (std::uint64_t k : {0ull, 1ull, 12345ull, ~0ull}) {
                const auto frame = a(s.w, s.h, k);
                ASSERT_EQ(frame.size(), std::size_t{s.w} * s.h)
                    << p.name << " " << s.w << "x" << s.h;
                EXPECT_EQ(frame, b(s.w, s.h, k)) << p.name << " frame " << k;
            }
        }
    }
}

TEST(FramePatterns, PatternsShowWhatTheirNamesSay)
{
    const auto ramp = (*vboard::pattern_frame_source("ramp"))(320, 240, 0);
    EXPECT_EQ(ramp[0], 0);
    EXPECT_EQ(ramp[319], 255);
    // Row 239, column 319 is index 76799, the last byte: the ramp runs from left to right, so the
    // bottom row ends as bright as the top one.
    EXPECT_EQ(ramp[239 * 320 + 319], 255);
    EXPECT_TRUE(std::is_sorted(ramp.begin(), ramp.begin() + 320));

    const auto bars = (*vboard::pattern_frame_source("bars"))(320, 240, 0);
    // The bars stand upright, so the first row crosses all of them; a set of its bytes leaves one
    // entry for each level.
    std::set<std::uint8_t> levels(bars.begin(), bars.begin() + 320);
    EXPECT_EQ(levels.size(), 8u);
    EXPECT_EQ(bars[0], 255);
    EXPECT_EQ(bars[319], 0);

    const auto checker = (*vboard::pattern_frame_source("checker"))(64, 64, 0);
    // The squares are 16 pixels wide. One step right or one step down (index 16 x 64 is row 16)
    // changes the colour, and doing both returns to 0.
    EXPECT_EQ(checker[0], 0);
    EXPECT_EQ(checker[16], 255);
    EXPECT_EQ(checker[16 * 64], 255);
    EXPECT_EQ(checker[16 * 64 + 16], 0);
}

TEST(FramePatterns, MovingAndCounterChangeWithTheFrameNumber)
{
    for (const char *name : {"moving", "counter"}) {
        const FrameSource source = *vboard::pattern_frame_source(name);
        for (std::uint64_t k = 0; k < 30; ++k) {
            const auto a = source(320, 240, k);
            // Each frame is compared with the one after it, so a pattern that changed just every
            // second frame would fail.
            EXPECT_NE(a, source(320, 240, k + 1)) << name << " frame " << k;
            EXPECT_NE(std::count(a.begin(), a.end(), 0xF0) + std::count(a.begin(), a.end(), 0xFF),
                      0)
                << name << " draws something bright in frame " << k;
        }
    }
    // The static patterns do not move.
    for (const char *name : {"ramp", "bars", "checker"}) {
        const FrameSource source = *vboard::pattern_frame_source(name);
        EXPECT_EQ(source(320, 240, 0), source(320, 240, 99)) << name;
    }
}

// The moving square by its definition, pixel by pixel: side min(w, h) / 4 (at least 1), its
// corner at (4k mod w, 4k mod h), wrapping round both edges.
TEST(FramePatterns, MovingSquareWrapsRoundBothEdges)
{
    const FrameSource moving = *vboard::pattern_frame_source("moving");
    for (const Size &s : {Size{320, 240}, Size{7, 3}, Size{1, 1}, Size{5, 400}}) {
        // At 320x240 the square has side 60. Frame 79 puts its corner at x = 316, so it runs over
        // the right edge to column 55, and frame 80 brings it back to x = 0.
        for (std::uint64_t k : {0ull, 1ull, 79ull, 80ull, 1000ull, ~0ull}) {
            std::vector<std::uint8_t> expected(std::size_t{s.w} * s.h, 16);
            // For 7x3 the division gives 3 / 4 = 0, and without the lower bound of 1 there would
            // be no square at all.
            const std::uint64_t side = std::max<std::uint32_t>(1, std::min(s.w, s.h) / 4);
            for (std::uint64_t dy = 0; dy < side; ++dy)
                for (std::uint64_t dx = 0; dx < side; ++dx)
                    expected[((k * 4 % s.h + dy) % s.h) * s.w + (k * 4 % s.w + dx) % s.w] = 240;
            EXPECT_EQ(moving(s.w, s.h, k), expected) << s.w << "x" << s.h << " frame " << k;
        }
    }
}

TEST(ImageFrames, ExactSizeImageIsUsedByteForByteInEveryFrame)
{
    vboard::GreyImage image{32, 8, {}};
    // 13 is odd, so the 256 pixels take each byte value exactly once. A shifted, mirrored or
    // rescaled image could not pass for the original.
    for (std::size_t i = 0; i < 32 * 8; ++i) {
        image.pixels.push_back(static_cast<std::uint8_t>(i * 13));
    }
    const FrameSource source = vboard::image_frame_source(image);
    EXPECT_EQ(source(32, 8, 0), image.pixels);
    EXPECT_EQ(source(32, 8, 5), image.pixels);
    EXPECT_EQ(source(64, 16, 0).size(), 64u * 16u) << "another size is fitted";
    // Asked again after the 64x16 frame: fitting to another size must work from the original and
    // must not replace it.
    EXPECT_EQ(source(32, 8, 1), image.pixels) << "and back";
}

} // namespace
