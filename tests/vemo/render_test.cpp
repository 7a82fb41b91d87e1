// The frame renderer: grey levels, the 128 x 128 window, rows past the frame, the bitmap
// layout, and agreement with the per-dot reference for frames read four bytes at a time
// (word-aligned frame, width a multiple of four) and byte by byte (any other frame).
#include "ccm.h"
#include "draw_per_dot.h"
#include "tobrin/byteorder.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace
{

std::vector<uint8_t> record(uint16_t width, uint16_t height)
{
    std::vector<uint8_t> r(CCM_CONTROL_SIZE, 0);
    tobrin_put_le16(r.data() + CCM_OFF_WIDTH, width);
    tobrin_put_le16(r.data() + CCM_OFF_HEIGHT, height);
    r[CCM_OFF_STATUS] = CCM_STATUS_READY;
    return r;
}

uint16_t word_at(unsigned w)
{
    return tobrin_get_le16(ImageInfo + 2 * w);
}

unsigned dot(unsigned y, unsigned x)
{
    return lcd_dot_level(ImageInfo, x, y);
}

// A frame buffer of exactly imgbuf's size on the heap, so a read past it is caught.
struct Frame {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(CCM_MAX_FRAME_SIZE, 0);
    void fill(uint8_t v) { std::fill(bytes.begin(), bytes.end(), v); }
};

void draw(const Frame &f, uint16_t width, uint16_t height)
{
    std::memset(ImageInfo, 0xAA, sizeof ImageInfo); // every word must be written anew
    auto r = record(width, height);
    EXPECT_EQ(DrawRawDataToLCD(-1, f.bytes.data(), r.data()), 1);
}

TEST(DrawRawDataToLCD, LevelThresholds)
{
    struct {
        uint8_t byte;
        unsigned level;
    } cases[] = {{0, 3},   {31, 3},  {32, 2},  {40, 2},  {63, 2}, {64, 1},
                 {100, 1}, {127, 1}, {128, 0}, {200, 0}, {255, 0}};
    for (const auto &c : cases) {
        Frame f;
        f.fill(c.byte);
        draw(f, 320, 240);
        EXPECT_EQ(dot(0, 0), c.level) << "byte " << int(c.byte);
        EXPECT_EQ(dot(127, 127), c.level) << "byte " << int(c.byte);
        EXPECT_EQ(dot(64, 77), c.level) << "byte " << int(c.byte);
    }
}

TEST(DrawRawDataToLCD, WordLayoutOfEightDots)
{
    Frame f;
    f.fill(255);
    const uint8_t group[8] = {0, 40, 100, 200, 0, 40, 100, 200};
    std::memcpy(f.bytes.data() + 8, group, 8);
    draw(f, 320, 240);
    EXPECT_EQ(word_at(0), 0x1B1B);
    EXPECT_EQ(ImageInfo[0], 0x1B) << "dots 0 to 3 in the low byte";
    EXPECT_EQ(ImageInfo[1], 0x1B);

    // First dot of a group in the two lowest bits, the eighth in the two highest.
    f.fill(255);
    f.bytes[8 + 8] = 0;      // word 1, dot 0
    f.bytes[8 + 8 + 7] = 40; // word 1, dot 7
    draw(f, 320, 240);
    EXPECT_EQ(word_at(0), 0x0000);
    EXPECT_EQ(word_at(1), 0x8003);

    f.fill(0);
    draw(f, 320, 240);
    for (unsigned w = 0; w < 2048; ++w)
        ASSERT_EQ(word_at(w), 0xFFFF) << "word " << w;
}

TEST(DrawRawDataToLCD, WindowStartsAtColumnEightOfRowZero)
{
    // Everything outside the window is black (level 3), the window itself white.
    Frame f;
    f.fill(0);
    const unsigned width = 320;
    for (unsigned y = 0; y < 128; ++y)
        std::memset(f.bytes.data() + y * width + 8, 255, 128);
    draw(f, width, 240);
    for (unsigned w = 0; w < 2048; ++w)
        ASSERT_EQ(word_at(w), 0x0000) << "word " << w;

    // One dark byte at frame row 5, column 8 + 77 shows at LCD (5, 77) alone.
    f.bytes[5 * width + 8 + 77] = 0;
    draw(f, width, 240);
    for (unsigned y = 0; y < 128; ++y)
        for (unsigned x = 0; x < 128; ++x)
            ASSERT_EQ(dot(y, x), (y == 5 && x == 77) ? 3u : 0u) << y << "," << x;
}

TEST(DrawRawDataToLCD, RowsPastTheHeightAreLevelZero)
{
    struct {
        uint16_t height;
        unsigned drawn_rows;
    } cases[] = {{0, 0},     {1, 1},     {100, 100}, {127, 127},
                 {128, 128}, {129, 128}, {240, 128}, {600, 128}};
    for (const auto &c : cases) {
        Frame f;
        f.fill(0);
        draw(f, 128, c.height);
        for (unsigned w = 0; w < 2048; ++w)
            ASSERT_EQ(word_at(w), w < c.drawn_rows * 16 ? 0xFFFF : 0x0000)
                << "height " << c.height << " word " << w;
    }
}

TEST(DrawRawDataToLCD, NarrowFrameRunsOnIntoTheNextRow)
{
    // width 100: LCD row y takes frame bytes y*100+8 .. y*100+135.
    Frame f;
    for (unsigned i = 0; i < CCM_MAX_FRAME_SIZE; ++i)
        f.bytes[i] = (i % 100) < 50 ? 0 : 255; // frame columns 0-49 dark, 50-99 light
    draw(f, 100, 200);
    for (unsigned y = 0; y < 128; ++y)
        for (unsigned x = 0; x < 128; ++x) {
            unsigned column = (8 + x) % 100;
            ASSERT_EQ(dot(y, x), column < 50 ? 3u : 0u) << y << "," << x;
        }
}

TEST(DrawRawDataToLCD, RecordTooLargeForTheBufferNeverReadsPastIt)
{
    // width 1000 and height 200 do not fit 76800 bytes: rows 0 to 76 fit (76*1000+136 <=
    // 76800), later rows are drawn as absent rather than read from beyond the buffer.
    Frame f;
    f.fill(0);
    draw(f, 1000, 200);
    for (unsigned w = 0; w < 2048; ++w)
        ASSERT_EQ(word_at(w), w < 77 * 16 ? 0xFFFF : 0x0000) << "word " << w;
    draw(f, 65535, 65535);
    for (unsigned w = 0; w < 2048; ++w)
        ASSERT_EQ(word_at(w), w < 2 * 16 ? 0xFFFF : 0x0000) << "word " << w; // rows 0 and 1 fit
}

TEST(DrawRawDataToLCD, AgreesWithThePerDotReferenceOnRandomFrames)
{
    std::mt19937 rng(4510);
    const uint16_t widths[] = {0, 1, 7, 100, 135, 136, 137, 160, 320, 600, 640, 1000};
    std::vector<uint8_t> expected(LCD_BITMAP_SIZE);
    for (int round = 0; round < 60; ++round) {
        Frame f;
        for (auto &b : f.bytes)
            b = static_cast<uint8_t>(rng());
        uint16_t width = widths[round % std::size(widths)];
        uint16_t height = static_cast<uint16_t>(rng() % 300);
        if (round % 5 == 0 && width > 0)
            height = static_cast<uint16_t>(CCM_MAX_FRAME_SIZE / width); // largest that fits
        auto r = record(width, height);
        std::memset(ImageInfo, 0x55, sizeof ImageInfo);
        draw_per_dot(-1, f.bytes.data(), r.data(), expected.data());
        DrawRawDataToLCD(-1, f.bytes.data(), r.data());
        ASSERT_EQ(0, std::memcmp(ImageInfo, expected.data(), LCD_BITMAP_SIZE))
            << "width " << width << " height " << height;
    }
}

// A frame buffer that starts `offset` bytes past a word boundary and holds exactly
// imgbuf's size from there, so that a read past its end is still caught.
struct OffsetFrame {
    explicit OffsetFrame(unsigned offset)
        : storage(CCM_MAX_FRAME_SIZE + offset), start(storage.data() + offset)
    {
    }
    std::vector<uint8_t> storage; // operator new aligns the storage for any object
    uint8_t *start;
};

void expect_same_as_per_dot(const uint8_t *frame, uint16_t width, uint16_t height,
                            const std::string &what)
{
    auto r = record(width, height);
    std::vector<uint8_t> expected(LCD_BITMAP_SIZE);
    draw_per_dot(-1, frame, r.data(), expected.data());
    std::memset(ImageInfo, 0x55, sizeof ImageInfo);
    EXPECT_EQ(DrawRawDataToLCD(-1, frame, r.data()), 1);
    for (unsigned w = 0; w < 2048; ++w) {
        if (word_at(w) != tobrin_get_le16(expected.data() + 2 * w)) {
            ADD_FAILURE() << what << " width " << width << " height " << height << ": word " << w
                          << " is 0x" << std::hex << word_at(w) << ", not 0x"
                          << tobrin_get_le16(expected.data() + 2 * w);
            return;
        }
    }
}

TEST(DrawRawDataToLCD, AgreesWithThePerDotReferenceForEverySizeAndAlignment)
{
    // Widths that are multiples of four read whole words from an aligned frame; the others,
    // and every frame off a word boundary, go byte by byte. The widths around 136 show the
    // window's end, 1000 and 65535 a record too large for the buffer.
    const uint16_t widths[] = {0, 1, 4, 7, 100, 128, 135, 136, 137, 320, 321, 640, 1000, 65535};
    const uint16_t heights[] = {0, 1, 100, 127, 128, 239, 240, 65535};
    std::mt19937 rng(7200);
    for (unsigned offset = 0; offset < 4; ++offset) {
        OffsetFrame f(offset);
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(f.start) % 4, offset);
        for (unsigned i = 0; i < CCM_MAX_FRAME_SIZE; ++i)
            f.start[i] = static_cast<uint8_t>(rng());
        for (uint16_t width : widths)
            for (uint16_t height : heights)
                expect_same_as_per_dot(f.start, width, height, "offset " + std::to_string(offset));
    }
}

TEST(DrawRawDataToLCD, EveryCombinationOfFourDotsOnBothPaths)
{
    // Width 128 puts the 4096 four-dot groups of the window one after the other from frame
    // byte 8: group g carries its own combination of the top three bits of four bytes (the
    // bits that decide a level), under random low bits. A wrong entry in any four-dot table,
    // or dots taken in the wrong order, shows as a word that differs from the per-dot form.
    std::mt19937 rng(4096);
    for (unsigned offset : {0u, 1u}) {
        OffsetFrame f(offset);
        for (unsigned i = 0; i < CCM_MAX_FRAME_SIZE; ++i)
            f.start[i] = static_cast<uint8_t>(rng());
        for (unsigned g = 0; g < 4096; ++g)
            for (unsigned d = 0; d < 4; ++d) {
                uint8_t &b = f.start[8 + 4 * g + d];
                b = static_cast<uint8_t>((((g >> (3 * d)) & 7u) << 5) | (b & 0x1Fu));
            }
        expect_same_as_per_dot(f.start, 128, 128, "offset " + std::to_string(offset));
    }
}

} // namespace
