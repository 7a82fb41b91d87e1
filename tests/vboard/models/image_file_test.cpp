// Image files: PGM (binary and text) and PNG to grey, colour to grey, fitting to the frame
// size, the LCD picture as a PNG, and clear errors for bad files.
#include "bad_files.h"
#include "media/image_file.h"
#include "process_runner.h"
#include "tobrin/byteorder.h"
#include "tobrin/panel.h"

#include <gtest/gtest.h>
#include <string>

using testsupport::TempDir;
using vboard::GreyImage;

namespace
{

// Pixel i gets the low byte of i * 37 + 11, so a picture starts 11, 48, 85. Because 37 is odd, any
// 256 pixels in a row all differ, and a lost, doubled or shifted byte shows up when pictures are
// compared.
GreyImage numbered_image(std::uint32_t w, std::uint32_t h)
{
    GreyImage image{w, h, {}};
    // The width is widened to size_t before the multiplication, so the count is not worked out in
    // 32 bits.
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        image.pixels.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    }
    return image;
}

// Builds a binary PGM from the picture's own width and height with a largest value of 255, so each
// pixel is one byte and is appended unchanged. header_extra lands between the magic line and the
// size. A comment passed there must end with its own newline, or the size would become part of the
// comment.
std::string pgm_p5(const GreyImage &image, const std::string &header_extra = "")
{
    std::string s = "P5\n" + header_extra + std::to_string(image.width) + " " +
                    std::to_string(image.height) + "\n255\n";
    s.append(image.pixels.begin(), image.pixels.end());
    return s;
}

TEST(ImageLoad, BinaryPgmLoadsByteForByte)
{
    TempDir dir;
    const GreyImage image = numbered_image(320, 240);
    const auto loaded =
        vboard::load_grey_image(dir.write("frame.pgm", pgm_p5(image, "# a comment\n")));
    // The assertion ends the test on a failed load, so value() is only reached when there is a
    // picture.
    ASSERT_TRUE(loaded) << loaded.message();
    EXPECT_EQ(loaded.value().width, 320u);
    EXPECT_EQ(loaded.value().height, 240u);
    EXPECT_EQ(loaded.value().pixels, image.pixels);
}

TEST(ImageLoad, PgmSamplesAreScaledToEightBits)
{
    // The file is held in a std::string because binary samples contain zero bytes, and pixels is
    // what must come out after scaling to 0..255.
    struct Case {
        const char *name;
        std::string bytes;
        std::vector<std::uint8_t> pixels;
    };
    // A sample v becomes v * 255 / maxval: with a maxval of 15, sample 5 gives 85 and 15 gives
    // 255. Above 255 each sample takes two bytes, so ff ff is one sample of 65535 and also gives
    // 255. The binary rows pass their length (10 header bytes + 2 samples = 12, 13 + 4 = 17),
    // because a plain C string would end at the first zero byte.
    const Case cases[] = {
        {"text", "P2\n# grey\n3 1\n255\n0 128\n255\n", {0, 128, 255}},
        {"text_maxval_15", "P2 3 1 15 0 5 15", {0, 85, 255}},
        {"binary_maxval_15", std::string("P5 2 1 15\n\x00\x0f", 12), {0, 255}},
        {"binary_16_bit", std::string("P5 2 1 65535\n\x00\x00\xff\xff", 17), {0, 255}},
    };
    for (const Case &c : cases) {
        // Copying into uint8_t turns the char 0xff into 255 even where char is signed.
        const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        const auto image = vboard::decode_grey_image(bytes, c.name);
        ASSERT_TRUE(image) << c.name << ": " << image.message();
        EXPECT_EQ(image.value().pixels, c.pixels) << c.name;
    }
}

TEST(ImageLoad, PngRoundTripsAndColourBecomesGrey)
{
    TempDir dir;
    // A width of 17 is no multiple of 2, 4 or 8, so row padding left in by the writer or the
    // reader would shift the later rows.
    const GreyImage image = numbered_image(17, 5);
    const std::string path = dir.file("grey.png");
    ASSERT_TRUE(vboard::write_grey_png(path, image));
    const auto loaded = vboard::load_grey_image(path);
    ASSERT_TRUE(loaded) << loaded.message();
    EXPECT_EQ(loaded.value().pixels, image.pixels);

    // A colour picture (binary PPM): white, black, red, green, blue.
    const std::string ppm =
        std::string("P6 5 1 255\n") +
        std::string("\xff\xff\xff\x00\x00\x00\xff\x00\x00\x00\xff\x00\x00\x00\xff", 15);
    const auto colour = vboard::load_grey_image(dir.write("colour.ppm", ppm));
    ASSERT_TRUE(colour) << colour.message();
    const auto &px = colour.value().pixels;
    // The count is asserted first because the lines below index px directly.
    ASSERT_EQ(px.size(), 5u);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 0);
    // Luma weights 0.299, 0.587, 0.114, within one step.
    EXPECT_NEAR(px[2], 76, 1);
    // Green is the brightest of the three: 0.587 * 255 = 149.7, against 76.2 for red and 29.1 for
    // blue. The step of tolerance leaves the rounding to the decoder.
    EXPECT_NEAR(px[3], 150, 1);
    EXPECT_NEAR(px[4], 29, 1);

    // The same pixels as 16-bit binary samples and as text with a largest value of 15.
    const std::string ppm16 =
        std::string("P6 5 1 65535\n") +
        std::string("\xff\xff\xff\xff\xff\xff\x00\x00\x00\x00\x00\x00\xff\xff\x00\x00\x00\x00"
                    "\x00\x00\xff\xff\x00\x00\x00\x00\x00\x00\xff\xff",
                    30);
    const std::string ppm_text = "P3 5 1 15\n15 15 15  0 0 0  15 0 0  0 15 0  0 0 15\n";
    // Unlike the checks against the weights, this comparison is exact: 65535 and 15 are both full
    // scale and must give the same greys as 255 did in px. The first two characters, P6 or P3,
    // tell in a failure which encoding it was.
    for (const std::string &other : {ppm16, ppm_text}) {
        const auto again = vboard::load_grey_image(dir.write("other.ppm", other));
        ASSERT_TRUE(again) << again.message();
        EXPECT_EQ(again.value().pixels, px) << other.substr(0, 2);
    }
}

TEST(ImageLoad, BadFilesGiveAnErrorNamingTheFile)
{
    TempDir dir;
    const std::string good_png = dir.file("good.png");
    ASSERT_TRUE(vboard::write_grey_png(good_png, numbered_image(64, 64)));
    // The cut PNG cases are made from a file that was written whole, so the cut is the only thing
    // wrong with them.
    const std::string png = testsupport::read_file(good_png);
    // Each row breaks one rule. The cut PGM needs 4 * 4 = 16 sample bytes and has three; the cut
    // PPM needs 2 * 3 * 2 = 12 and has five. 100000 * 100000 does not fit in 32 bits and would
    // wrap to 1410065408. The 20-digit width does not fit in 64 bits either. A maxval of 0 leaves
    // nothing to scale by. The first 8 bytes of a PNG are only its signature, and 40 bytes end
    // seven bytes into the chunk after the header chunk (8 + 25 = 33).
    const std::vector<vboard_test::BadFile> files = {
        {"empty", ""},
        {"text", "this is not an image\n"},
        {"pgm_truncated_data", "P5 4 4 255\n\x01\x02\x03"},
        {"pgm_truncated_header", "P5 4"},
        {"pgm_no_space_after_header", "P5 1 1 255x"},
        {"pgm_zero_size", "P5 0 4 255\n"},
        {"pgm_huge_size", "P5 100000 100000 255\n\x01"},
        {"pgm_number_overflow", "P2 99999999999999999999 1 255 0"},
        {"pgm_maxval_zero", "P2 1 1 0 0"},
        {"pgm_sample_above_maxval", "P2 2 1 10 5 11"},
        {"pgm_text_too_few_samples", "P2 2 2 255 1 2 3"},
        {"ppm_truncated_data", std::string("P6 2 1 65535\n\x01\x02\x03\x04\x05", 18)},
        {"ppm_sample_above_maxval", "P3 1 1 10 1 2 11"},
        {"png_truncated", png.substr(0, 40)},
        {"png_header_only", png.substr(0, 8)},
    };
    vboard_test::expect_errors_name_the_file(
        dir, files, ".img", [](const std::string &path) { return vboard::load_grey_image(path); });

    const auto directory = vboard::load_grey_image(dir.file(""));
    EXPECT_FALSE(directory);
}

// Most significant byte first, as PNG stores its integers and zlib its checksum: 320 gives 00 00
// 01 40. The braces build the string from four chars, so zero bytes are kept.
std::string be32(std::uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// A chunk is length, type, data and CRC. The length counts the data alone, while the CRC covers
// type and data; mixing these up makes a decoder reject the file.
std::string png_chunk(const std::string &type, const std::string &data)
{
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char c : type + data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) {
            // One step of the bitwise CRC-32. 0u - (crc & 1u) is all ones when the low bit is set
            // and 0 otherwise, so the polynomial is only mixed in for a set bit, without a branch.
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    // The CRC starts as all ones and is inverted at the end. An IEND chunk without data therefore
    // gets its well-known CRC ae426082.
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(~crc);
}

// A PNG of the given header; rows (filter byte and samples each) go into one stored zlib
// block. Without rows the file ends after its header, where a decoder would not get past.
std::string png_file(std::uint32_t w, std::uint32_t h, int depth, int colour_type,
                     const std::string &rows = {})
{
    std::string ihdr = be32(w) + be32(h);
    // The three zeros are the compression method, the filter method and no interlacing. They bring
    // the header data to its fixed 13 bytes.
    ihdr += {static_cast<char>(depth), static_cast<char>(colour_type), 0, 0, 0};
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr);
    if (rows.empty()) {
        return png;
    }
    // Adler-32 over the uncompressed rows, which closes a zlib stream. For the bytes 00 00 00 ff
    // ff, a ends at 511 and b at 770, so the checksum is 0x030201ff.
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (unsigned char c : rows) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    // A stored block has a 16-bit length, so rows must be at most 65535 bytes for this single
    // block to hold them.
    const auto n = static_cast<std::uint16_t>(rows.size());
    // 78 01 is the zlib header. The next 01 marks the last block and says that it is stored, not
    // compressed. Then come the length and its complement, both low byte first: 5 bytes give 05 00
    // fa ff. A decoder checks the two against each other.
    std::string z = {0x78,
                     0x01,
                     0x01,
                     static_cast<char>(n & 0xff),
                     static_cast<char>(n >> 8),
                     static_cast<char>(~n & 0xff),
                     static_cast<char>((~n >> 8) & 0xff)};
    // The checksum is big-endian, unlike the block length just before it.
    z += rows + be32((b << 16) | a);
    return png + png_chunk("IDAT", z) + png_chunk("IEND", "");
}

TEST(ImageLoad, AnImageTooLargeToDecodeIsRefusedFromItsHeader)
{
    // The files stop after their headers: a size refused before decoding never needs more.
    struct Case {
        const char *name;
        std::string bytes;
        const char *size;
    };
    // Counted as width * height * channels * bytes per sample, every row is above 67108864, which
    // is 8192 * 8192. The 16-bit grey pictures have exactly that many dots but need twice the
    // bytes. The 5000x5000 picture has only 25 million dots, but three channels make it 75
    // million.
    const Case cases[] = {
        {"png_grey_16_bit", png_file(8192, 8192, 16, 0), "8192x8192 (1 channel, 16-bit)"},
        {"png_rgba_16_bit", png_file(8192, 8192, 16, 6), "8192x8192 (4 channels, 16-bit)"},
        {"png_rgb_8_bit", png_file(5000, 5000, 8, 2), "5000x5000 (3 channels, 8-bit)"},
        {"pgm_16_bit", "P5 8192 8192 65535\n", "8192x8192 (1 channel, 16-bit)"},
    };
    for (const Case &c : cases) {
        const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        const auto image = vboard::decode_grey_image(bytes, c.name);
        ASSERT_FALSE(image) << c.name;
        // The message must give both the size found and the limit, so that a user can see by how
        // much the picture is too large.
        EXPECT_NE(image.message().find(c.size), std::string::npos) << image.message();
        EXPECT_NE(image.message().find("limit of 67108864"), std::string::npos) << image.message();
    }
    // Small 16-bit pictures are read as before: samples 0x0000 and 0xffff.
    const std::string small = png_file(2, 1, 16, 0, std::string("\0\0\0\xff\xff", 5));
    const auto image =
        vboard::decode_grey_image(std::vector<std::uint8_t>(small.begin(), small.end()), "small");
    ASSERT_TRUE(image) << image.message();
    EXPECT_EQ(image.value().pixels, (std::vector<std::uint8_t>{0, 255}));
}

TEST(ImageFit, ExactSizeIsIdenticalAndOtherSizesAreScaledNearest)
{
    const GreyImage image = numbered_image(320, 240);
    EXPECT_EQ(vboard::fit_grey_image(image, 320, 240).pixels, image.pixels);

    // Each dot of a 2x2 picture becomes a 2x2 block.
    const GreyImage small{2, 2, {10, 20, 30, 40}};
    const GreyImage big = vboard::fit_grey_image(small, 4, 4);
    EXPECT_EQ(big.pixels, (std::vector<std::uint8_t>{10, 10, 20, 20, 10, 10, 20, 20, 30, 30, 40, 40,
                                                     30, 30, 40, 40}));

    // Shrinking takes every other dot; a changed aspect ratio is stretched.
    const GreyImage shrunk = vboard::fit_grey_image(big, 2, 2);
    EXPECT_EQ(shrunk.pixels, small.pixels);
    // The only row comes from source row 0. Sampling at the centre of the dot would land on row 1
    // (0.5 * 2) and give 30, 30, 40, 40, so this pins down which neighbour counts as nearest.
    const GreyImage wide = vboard::fit_grey_image(small, 4, 1);
    EXPECT_EQ(wide.pixels, (std::vector<std::uint8_t>{10, 10, 20, 20}));

    // The result always has the size asked for, even when enlarging to a size that is no multiple
    // of 2 in the shape of the source. 0x0 must give an empty picture and not divide by zero.
    for (auto [w, h] :
         {std::pair<std::uint32_t, std::uint32_t>{320, 240}, {400, 300}, {1, 1}, {0, 0}}) {
        const GreyImage fitted = vboard::fit_grey_image(small, w, h);
        EXPECT_EQ(fitted.width, w);
        EXPECT_EQ(fitted.height, h);
        EXPECT_EQ(fitted.pixels.size(), std::size_t{w} * h);
    }
    // No picture: a black frame.
    EXPECT_EQ(vboard::fit_grey_image(GreyImage{}, 3, 1).pixels,
              (std::vector<std::uint8_t>{0, 0, 0}));
    // A picture whose pixels do not match its size, here 2 in place of 25, counts as no picture,
    // so nothing is read past the end of its pixels.
    EXPECT_EQ(vboard::fit_grey_image(GreyImage{5, 5, {1, 2}}, 2, 1).pixels,
              (std::vector<std::uint8_t>{0, 0}));
}

TEST(LcdPicture, LevelsBecomeGreysAndThePngHoldsThem)
{
    // Row 0 dots 0 to 7: levels 3, 2, 1, 0, 3, 2, 1, 0 (word 0x1B1B); the last dot black.
    std::vector<std::uint8_t> bitmap(LCD_BITMAP_SIZE, 0);
    // Each dot has two bits, and the leftmost dot is in the lowest ones: 0x1B is 00 01 10 11 in
    // binary, read from the right as 3, 2, 1, 0. In the same way the top two bits, 0xC000, of the
    // last word are the last dot of the LCD.
    tobrin_put_le16(bitmap.data(), 0x1B1B);
    tobrin_put_le16(bitmap.data() + LCD_BITMAP_SIZE - 2, 0xC000);
    const GreyImage grey = vboard::lcd_grey_image(bitmap);
    ASSERT_EQ(grey.width, 128u);
    ASSERT_EQ(grey.height, 128u);
    // A level becomes 255 - 85 * level, so level 3 is black and level 0 is white. The ninth value
    // is the first dot of the next word, which is still 0.
    const std::uint8_t row0[] = {0, 85, 170, 255, 0, 85, 170, 255, 255};
    for (std::size_t x = 0; x < std::size(row0); ++x) {
        EXPECT_EQ(grey.pixels[x], row0[x]) << "dot " << x;
    }
    EXPECT_EQ(grey.pixels[127 * 128 + 127], 0);
    EXPECT_EQ(grey.pixels[127 * 128 + 126], 255);

    TempDir dir;
    for (int scale : {1, 3}) {
        const std::string path = dir.file("lcd" + std::to_string(scale) + ".png");
        const auto written = vboard::write_lcd_png(path, bitmap, scale);
        ASSERT_TRUE(written) << written.message();
        const auto loaded = vboard::load_grey_image(path);
        ASSERT_TRUE(loaded) << loaded.message();
        const auto s = static_cast<std::uint32_t>(scale);
        ASSERT_EQ(loaded.value().width, 128 * s);
        ASSERT_EQ(loaded.value().height, 128 * s);
        // Shrinking takes one pixel out of each dot's block, so the greys only match if every
        // block starts at a multiple of the scale.
        EXPECT_EQ(vboard::fit_grey_image(loaded.value(), 128, 128).pixels, grey.pixels)
            << "scale " << scale;
        // The index is the bottom right corner of the first dot's block. At scale 3 it is row 2,
        // column 2 of a picture 384 wide, so pixel 770. The first dot has level 3, so this corner
        // must be black too.
        EXPECT_EQ(loaded.value().pixels[(s - 1) * 128 * s + s - 1], 0) << "a dot is a whole block";
    }
}

TEST(LcdPicture, BadArgumentsAndPathsGiveErrors)
{
    TempDir dir;
    const std::vector<std::uint8_t> bitmap(LCD_BITMAP_SIZE, 0);
    const std::vector<std::uint8_t> short_bitmap(100, 0);
    const std::string a = dir.file("a.png");
    EXPECT_EQ(vboard::write_lcd_png(a, short_bitmap).message(),
              a + ": the LCD bitmap has 100 bytes, not 4096");
    // 0 and 17 lie just outside the allowed range on either side, so both ends of the check are
    // covered.
    EXPECT_EQ(vboard::write_lcd_png(a, bitmap, 0).message(),
              a + ": the scale 0 is not between 1 and 16");
    EXPECT_EQ(vboard::write_lcd_png(a, bitmap, 17).message(),
              a + ": the scale 17 is not between 1 and 16");
    // The missing folder passes the bitmap and scale checks, so the error comes from creating the
    // file and ends with the system's own text.
    const std::string no_dir = dir.file("no/such/dir.png");
    EXPECT_EQ(vboard::write_lcd_png(no_dir, bitmap).message(),
              no_dir + ": cannot create the file: No such file or directory");
    const std::string b = dir.file("b.png");
    EXPECT_EQ(vboard::write_grey_png(b, GreyImage{}).message(),
              b + ": no picture to write (size 0x0)");
    // lcd_grey_image returns a plain picture and no error, so a bitmap of the wrong size shows as
    // a picture without pixels.
    EXPECT_TRUE(vboard::lcd_grey_image(short_bitmap).pixels.empty());
}

} // namespace
