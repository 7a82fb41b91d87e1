// The grey PNG writer: the header it declares, pixels decoded back, sizes refused.
#include "picture_file.h"
#include "png/grey_png.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

// Neighbouring pixels differ by 37 and each row adds one more, modulo 256, so shifted or swapped
// rows show up. In ramp(4, 3), pixel 5 is 185 + 1 = 186.
std::vector<std::uint8_t> ramp(unsigned width, unsigned height)
{
    std::vector<std::uint8_t> p(std::size_t{width} * height);
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<std::uint8_t>(i * 37 + i / width);
    return p;
}

std::uint32_t big_endian32(const std::string &s, std::size_t at)
{
    std::uint32_t v = 0;
    // The cast to an unsigned byte matters: where char is signed, a byte of 0x80 or more would
    // otherwise fill the upper bits with ones.
    for (std::size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<std::uint8_t>(s[at + i]);
    return v;
}

struct Size {
    unsigned width, height;
};

TEST(GreyPng, DeclaresAnEightBitGreyPictureOfItsSize)
{
    const std::string png = tobrin::encode_grey_png(ramp(320, 240), 320, 240);
    // The 8-byte signature and the whole IHDR chunk (length 4, type 4, data 13, checksum 4) make
    // 33 bytes, so the fixed offsets below lie within the string.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(big_endian32(png, 16), 320u);
    EXPECT_EQ(big_endian32(png, 20), 240u);
    EXPECT_EQ(png[24], 8) << "bit depth";
    EXPECT_EQ(png[25], 0) << "colour type grey";
    EXPECT_EQ(png[28], 0) << "not interlaced";
}

TEST(GreyPng, DecodesBackToTheSamePixels)
{
    // 7x3 and 3x7 would expose a mix-up of width and height. The two largest hold more than 65535
    // bytes, the limit of one stored deflate block.
    for (const Size s : {Size{1, 1}, Size{7, 3}, Size{3, 7}, Size{320, 240}, Size{512, 512}}) {
        const auto pixels = ramp(s.width, s.height);
        const std::string png = tobrin::encode_grey_png(pixels, s.width, s.height);
        const auto back = testsupport::decode_picture(png);
        ASSERT_TRUE(back) << s.width << "x" << s.height;
        EXPECT_EQ(back->width, static_cast<int>(s.width));
        EXPECT_EQ(back->height, static_cast<int>(s.height));
        EXPECT_EQ(back->channels, 1);
        EXPECT_EQ(back->pixels, pixels) << s.width << "x" << s.height;
    }
}

TEST(GreyPng, SizesThatDoNotFitThePixelsAreRefused)
{
    const auto pixels = ramp(4, 3);
    EXPECT_TRUE(tobrin::encode_grey_png(pixels, 4, 4).empty());
    EXPECT_TRUE(tobrin::encode_grey_png(pixels, 0, 3).empty());
    // Here the pixel count does match, 0 = 0 x 0, so zero sizes need a check of their own.
    EXPECT_TRUE(tobrin::encode_grey_png({}, 0, 0).empty());
}

} // namespace
