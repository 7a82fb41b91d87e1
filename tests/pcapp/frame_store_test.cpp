// File naming and writing: names, PGM and PNG read back byte for byte, write errors.
#include "case_name.h"
#include "frame_store.h"
#include "picture_file.h"
#include "process_runner.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>

using namespace pcapp;

// Checks the names given to board folders and frame files, then writes small greyscale pictures
// into a temporary folder made by each test and looks at what is on disk. The size, the pixel
// bytes and the format go to write_frame_file, which returns 0 or a negative errno value. Its
// results are checked by decoding the file, by comparing raw bytes, or by asking whether the file
// exists. An optional callback tells the caller when the pixel buffer is free again, and the last
// test looks at the disk from inside it.
TEST(FrameStore, Names)
{
    EXPECT_EQ(board_folder_name(1, "127.0.0.1"), "board-1-127.0.0.1");
    // Each character that is replaced gives a dash of its own, so "::" becomes "--" and is not
    // collapsed.
    EXPECT_EQ(board_folder_name(12, "fe80::1%eth0"), "board-12-fe80--1-eth0");
    EXPECT_EQ(frame_file_name(1, ImageFormat::pgm), "frame-000001.pgm");
    EXPECT_EQ(frame_file_name(999999, ImageFormat::png), "frame-999999.png");
    // Six digits are a minimum width: a seventh digit is kept, not cut off.
    EXPECT_EQ(frame_file_name(1234567, ImageFormat::pgm), "frame-1234567.pgm");
}

namespace
{

std::vector<uint8_t> picture(FrameSize size)
{
    std::vector<uint8_t> p(size.bytes());
    // The row term keeps rows distinct. At width 320 a row step adds 320 * 31 + 1 = 9921, which is
    // 193 modulo 256, so no two of 240 rows match; without the + 1 it would be 192 and every
    // fourth row would repeat.
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<uint8_t>(i * 31 + i / size.width);
    return p;
}

class RoundTrip : public testing::TestWithParam<std::tuple<ImageFormat, FrameSize>>
{
};

} // namespace

TEST_P(RoundTrip, ReadsBackTheSameBytes)
{
    auto [format, size] = GetParam();
    testsupport::TempDir dir;
    auto path = dir.file(frame_file_name(1, format));
    auto pixels = picture(size);
    ASSERT_EQ(write_frame_file(path, pixels, size, format), 0);
    auto back = testsupport::load_picture(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, size.width);
    EXPECT_EQ(back->height, size.height);
    EXPECT_EQ(back->channels, 1);
    EXPECT_EQ(back->pixels, pixels);
}

// Width 7 would expose rows padded to a multiple of four bytes.
INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip,
                         testing::Combine(testing::Values(ImageFormat::pgm, ImageFormat::png),
                                          testing::Values(FrameSize{320, 240}, FrameSize{7, 3},
                                                          FrameSize{1, 1})),
                         [](const auto &p) {
                             const FrameSize size = std::get<1>(p.param);
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // names must be unique, hence "pgm_320x240".
                             return std::string(std::get<0>(p.param) == ImageFormat::pgm ? "pgm_"
                                                                                         : "png_") +
                                    std::to_string(size.width) + "x" + std::to_string(size.height);
                         });

TEST(FrameStore, PgmHeaderIsTheBinaryGreyForm)
{
    testsupport::TempDir dir;
    auto path = dir.file("f.pgm");
    // The value 10 is also the newline byte, so any newline translation while writing would change
    // the file.
    std::vector<uint8_t> pixels{0, 10, 255, 7, 8, 9};
    ASSERT_EQ(write_frame_file(path, pixels, {3, 2}, ImageFormat::pgm), 0);
    std::string expected = "P5\n3 2\n255\n";
    expected.append(pixels.begin(), pixels.end());
    EXPECT_EQ(testsupport::read_file(path), expected);
}

TEST(FrameStore, ErrorsAreReturnedNotHidden)
{
    testsupport::TempDir dir;
    std::vector<uint8_t> pixels(12, 1);
    // The parent folder is not created on demand.
    EXPECT_EQ(write_frame_file(dir.file("missing/f.pgm"), pixels, {4, 3}, ImageFormat::pgm),
              -ENOENT);
    EXPECT_LT(write_frame_file(dir.file("missing/f.png"), pixels, {4, 3}, ImageFormat::png), 0);
    // 4 x 4 needs 16 bytes and only 12 are given.
    EXPECT_EQ(write_frame_file(dir.file("f.pgm"), pixels, {4, 4}, ImageFormat::pgm), -EINVAL)
        << "a size that does not match the bytes";
}

// The pixels are given back before the file is in place, once, on every path: the session
// reuses their buffer for the next frame meanwhile.
TEST(FrameStore, PixelsAreGivenBackOnceBeforeTheFileIsComplete)
{
    testsupport::TempDir dir;
    const auto pixels = picture({4, 3});
    struct Case {
        std::string path;
        FrameSize size;
        ImageFormat format;
        bool written;
    };
    // Every case has its own path, so a file left by one cannot satisfy another.
    for (const Case &c : {Case{dir.file("a.pgm"), {4, 3}, ImageFormat::pgm, true},
                          Case{dir.file("a.png"), {4, 3}, ImageFormat::png, true},
                          Case{dir.file("missing/b.pgm"), {4, 3}, ImageFormat::pgm, false},
                          Case{dir.file("missing/b.png"), {4, 3}, ImageFormat::png, false},
                          Case{dir.file("c.pgm"), {4, 4}, ImageFormat::pgm, false}}) {
        SCOPED_TRACE(c.path);
        int calls = 0;
        // Starts as true so that a callback that never runs fails the check below.
        bool there_at_the_call = true;
        const int err = write_frame_file(c.path, pixels, c.size, c.format, [&] {
            ++calls;
            there_at_the_call = std::filesystem::exists(c.path);
        });
        EXPECT_EQ(err == 0, c.written) << err;
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(there_at_the_call);
        EXPECT_EQ(std::filesystem::exists(c.path), c.written);
    }
}
