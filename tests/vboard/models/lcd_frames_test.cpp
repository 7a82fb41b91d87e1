// The LCD's pictures as numbered files: names, the folder, a symlink at a picture's name,
// and a series that stops at its first failure.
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

// Six digits are the least width, not the most. The millionth picture gets a seventh digit, so its
// name does not collide with an earlier one.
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
    // A file stands where the parent folder should be. Just the start of the message is compared,
    // as the rest is the reason for the failure.
    EXPECT_NE(LcdFrames::open(below).message().find(below + ": cannot make the folder: "),
              std::string::npos);
    EXPECT_TRUE(LcdFrames::open(dir.file("a/b/c")));
}

TEST(LcdFrames, PicturesAreWrittenInOrderAndAPlantedSymlinkIsReplaced)
{
    TempDir dir;
    const std::string victim = dir.write("victim", "keep me");
    auto frames = LcdFrames::open(dir.file("f"));
    ASSERT_TRUE(frames) << frames.message();
    // The link waits at the second picture's name. Opening that name for writing would follow it
    // and overwrite the victim file.
    ASSERT_EQ(symlink(victim.c_str(), dir.file("f/lcd-000002.png").c_str()), 0);
    std::vector<std::uint8_t> bitmap(LCD_BITMAP_SIZE, 0);
    frames->write(bitmap);
    // All bits set means level 3 in each dot, which is black, so the second picture cannot be
    // confused with the white first one.
    bitmap.assign(LCD_BITMAP_SIZE, 0xff);
    frames->write(bitmap);
    EXPECT_EQ(frames->written(), 2u);
    EXPECT_EQ(testsupport::read_file(victim), "keep me");
    auto second = vboard::load_grey_image(dir.file("f/lcd-000002.png"));
    ASSERT_TRUE(second) << second.message();
    EXPECT_EQ(second.value().pixels, std::vector<std::uint8_t>(128 * 128, 0)) << "all black";
}

TEST(LcdFrames, TheFirstFailureEndsTheSeries)
{
    TempDir dir;
    auto frames = LcdFrames::open(dir.file("f"));
    ASSERT_TRUE(frames) << frames.message();
    const std::vector<std::uint8_t> bitmap(LCD_BITMAP_SIZE, 0);
    frames->write(bitmap);
    // Removing the folder makes the next write fail after one success.
    std::filesystem::remove_all(dir.file("f"));
    testing::internal::CaptureStderr();
    frames->write(bitmap);
    // The second failing write must stay silent: the captured text below holds a single message.
    frames->write(bitmap);
    const std::string err = testing::internal::GetCapturedStderr();
    // Failed pictures are not counted.
    EXPECT_EQ(frames->written(), 1u);
    EXPECT_EQ(err, "vboard: --lcd-frames: cannot write lcd-000002.png (No such file or "
                   "directory), no further pictures are written, got " +
                       dir.file("f") + "\n");
    std::filesystem::create_directory(dir.file("f"));
    // The folder is back, so this write could succeed; that no file appears shows that the series
    // stays ended.
    frames->write(bitmap);
    EXPECT_FALSE(std::filesystem::exists(dir.file("f/lcd-000002.png")));
}

} // namespace
