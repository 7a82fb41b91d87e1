// The LCD's pictures as numbered files: names, the folder, a symlink at a picture's name,
// a file only when the picture changes with an index of every draw, and a series that stops
// at its first failure.
#include "media/image_file.h"
#include "media/lcd_frames.h"
#include "process_runner.h"
#include "tobrin/panel.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using testsupport::TempDir;
using vboard::LcdFrames;

namespace
{

// Six digits are a minimum width and numbers are never cut. Past 999999 a plain sort by name no
// longer follows the numbers, because lcd-1000000 sorts before lcd-999999.
TEST(LcdFrames, NamesAreNumberedFromOneAndGrowPastSixDigits)
{
    EXPECT_EQ(LcdFrames::file_name(1), "lcd-000001.png");
    EXPECT_EQ(LcdFrames::file_name(999999), "lcd-999999.png");
    EXPECT_EQ(LcdFrames::file_name(1000000), "lcd-1000000.png");
}

TEST(LcdFrames, FolderMustBeOneItCanWriteTo)
{
    TempDir dir;
    const std::string file = dir.write("file", "x");
    EXPECT_EQ(LcdFrames::open(file).message(), file + ": not a folder");
    const std::string below = file + "/below";
    // Only the start of the message is compared, since the rest is the system's reason. A folder
    // cannot be made below a regular file.
    EXPECT_NE(LcdFrames::open(below).message().find(below + ": cannot make the folder: "),
              std::string::npos);
    // Parent folders that do not exist yet are made as well.
    EXPECT_TRUE(LcdFrames::open(dir.file("a/b/c")));
}

TEST(LcdFrames, PicturesAreWrittenInOrderAndAPlantedSymlinkIsReplaced)
{
    TempDir dir;
    const std::string victim = dir.write("victim", "keep me");
    auto frames = LcdFrames::open(dir.file("f"));
    ASSERT_TRUE(frames) << frames.message();
    // The link is put in place after open, at the name the second picture will take. Writing
    // through it would overwrite the victim file.
    ASSERT_EQ(symlink(victim.c_str(), dir.file("f/lcd-000002.png").c_str()), 0);
    std::vector<std::uint8_t> bitmap(LCD_BITMAP_SIZE, 0);
    frames->write(bitmap, 0);
    // 0xff sets every dot to level 3. The picture must differ from the first one, or no second
    // file would be written and the link would never be met.
    bitmap.assign(LCD_BITMAP_SIZE, 0xff);
    frames->write(bitmap, 10);
    EXPECT_EQ(frames->written(), 2u);
    EXPECT_EQ(testsupport::read_file(victim), "keep me");
    // The name now gives the picture while the victim still has its old text, so the link itself
    // was replaced and not followed.
    auto second = vboard::load_grey_image(dir.file("f/lcd-000002.png"));
    ASSERT_TRUE(second) << second.message();
    EXPECT_EQ(second.value().pixels, std::vector<std::uint8_t>(128 * 128, 0)) << "all black";
}

TEST(LcdFrames, TheFirstFailureEndsTheSeries)
{
    TempDir dir;
    auto frames = LcdFrames::open(dir.file("f"));
    ASSERT_TRUE(frames) << frames.message();
    std::vector<std::uint8_t> bitmap(LCD_BITMAP_SIZE, 0);
    frames->write(bitmap, 0);
    // The first picture went well; removing the folder makes the next one fail at creating its
    // file.
    std::filesystem::remove_all(dir.file("f"));
    testing::internal::CaptureStderr();
    // 0x55 and 0xaa differ from each other and from the first picture, so neither write can be
    // skipped as a repeat.
    bitmap.assign(LCD_BITMAP_SIZE, 0x55);
    frames->write(bitmap, 1);
    bitmap.assign(LCD_BITMAP_SIZE, 0xaa);
    frames->write(bitmap, 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(frames->written(), 1u);
    // The whole of stderr is compared, across both writes, so a second message from the second one
    // would fail here.
    EXPECT_EQ(err, "vboard: --lcd-frames: cannot write lcd-000002.png (No such file or "
                   "directory), no further pictures are written, got " +
                       dir.file("f") + "\n");
    // Even with the folder back, nothing more is written. Only one picture was written, so
    // lcd-000002.png is the name a resumed series would use.
    std::filesystem::create_directory(dir.file("f"));
    frames->write(bitmap, 3);
    EXPECT_FALSE(std::filesystem::exists(dir.file("f/lcd-000002.png")));
}

TEST(LcdFrames, APictureIsWrittenOnlyWhenItChangesAndTheIndexCountsEveryDraw)
{
    // Draws A A A B A B B: four files (A, B, A, B), seven draws in the index, which is
    // whole after every draw.
    TempDir dir;
    auto frames = LcdFrames::open(dir.file("f"));
    ASSERT_TRUE(frames) << frames.message();
    const std::vector<std::uint8_t> a(LCD_BITMAP_SIZE, 0x00), b(LCD_BITMAP_SIZE, 0xff);
    const std::vector<std::uint8_t> *draws[] = {&a, &a, &a, &b, &a, &b, &b};
    // Draw n is at 1000 + 500 * (n - 1) microseconds, so draw 3 is at 2000 and draw 7 at 4000.
    // These are the times expected in the index.
    std::uint64_t us = 1000;
    for (const auto *d : draws) {
        frames->write(*d, us);
        us += 500;
    }
    // A draw is compared only with the one just before it: the second A after B gets a file of its
    // own, although the same picture is already in lcd-000001.png.
    EXPECT_EQ(frames->written(), 4u);
    EXPECT_EQ(frames->draws(), 7u);
    EXPECT_TRUE(std::filesystem::exists(dir.file("f/lcd-000004.png")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("f/lcd-000005.png")));
    // The index is read while frames is still open, so the last record must be complete without
    // closing. In each record repeats is last_draw - first_draw, for example 3 - 1 = 2 for the
    // first file.
    EXPECT_EQ(testsupport::read_file(dir.file("f/index.jsonl")),
              "{\"file\":\"lcd-000001.png\",\"first_draw\":1,\"last_draw\":3,\"repeats\":2,"
              "\"first_us\":1000,\"last_us\":2000}\n"
              "{\"file\":\"lcd-000002.png\",\"first_draw\":4,\"last_draw\":4,\"repeats\":0,"
              "\"first_us\":2500,\"last_us\":2500}\n"
              "{\"file\":\"lcd-000003.png\",\"first_draw\":5,\"last_draw\":5,\"repeats\":0,"
              "\"first_us\":3000,\"last_us\":3000}\n"
              "{\"file\":\"lcd-000004.png\",\"first_draw\":6,\"last_draw\":7,\"repeats\":1,"
              "\"first_us\":3500,\"last_us\":4000}\n");
}

TEST(LcdFrames, AnOldIndexOrASymlinkAtItsNameIsReplaced)
{
    TempDir dir;
    const std::string victim = dir.write("victim", "keep me");
    std::filesystem::create_directory(dir.file("f"));
    // Here the link is there before open, so it stands for anything an earlier run left at the
    // index's name.
    ASSERT_EQ(symlink(victim.c_str(), dir.file("f/index.jsonl").c_str()), 0);
    auto frames = LcdFrames::open(dir.file("f"));
    ASSERT_TRUE(frames) << frames.message();
    frames->write(std::vector<std::uint8_t>(LCD_BITMAP_SIZE, 0), 7);
    EXPECT_EQ(testsupport::read_file(victim), "keep me");
    // The index must be a regular file of its own now, and the check below finds the new draw's
    // time in it.
    EXPECT_FALSE(std::filesystem::is_symlink(dir.file("f/index.jsonl")));
    EXPECT_NE(testsupport::read_file(dir.file("f/index.jsonl")).find("\"first_us\":7"),
              std::string::npos);
}

} // namespace
