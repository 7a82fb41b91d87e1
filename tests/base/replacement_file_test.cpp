// Files replaced whole: the target changes only on commit, a symlink at the target is
// replaced rather than followed, and no temporary is left behind on any way out.
#include "base/replacement_file.h"
#include "process_runner.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using tobrin::base::ReplacementFile;
namespace fs = std::filesystem;

namespace
{

std::vector<std::uint8_t> bytes(const std::string &text)
{
    return {text.begin(), text.end()};
}

// The names in a folder, sorted.
std::vector<std::string> names(const std::string &folder)
{
    std::vector<std::string> n;
    for (const auto &e : fs::directory_iterator(folder))
        n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
}

} // namespace

TEST(ReplacementFile, TheTargetAppearsWholeOnCommitOnly)
{
    testsupport::TempDir dir;
    dir.write("frame", "old");
    ReplacementFile file;
    ASSERT_EQ(file.open(dir.file("frame")), 0);
    ASSERT_EQ(file.write_all(std::string_view("new ")), 0);
    ASSERT_EQ(file.write_all(bytes("frame")), 0);
    EXPECT_EQ(testsupport::read_file(dir.file("frame")), "old") << "changed before the commit";
    ASSERT_EQ(names(dir.path()).size(), 2u) << "the temporary lives beside the target";
    EXPECT_EQ(names(dir.path())[0], "." + std::to_string(getpid()) + ".0.tmp");
    ASSERT_EQ(file.commit(), 0);
    EXPECT_EQ(testsupport::read_file(dir.file("frame")), "new frame");
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"frame"});
}

// A header and its data in one write: every split of the two, empty pieces included, and a
// body of several MiB.
TEST(ReplacementFile, TwoPiecesLandInOrder)
{
    testsupport::TempDir dir;
    std::string big(4 * 1024 * 1024 + 13, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 31 + i / 4096);
    struct Case {
        std::string head, body;
    };
    for (const Case &c : {Case{"P5\n2 1\n255\n", "ab"}, Case{"", "body only"},
                          Case{"head only", ""}, Case{"", ""}, Case{"hdr", big}}) {
        SCOPED_TRACE(c.head + "|" + std::to_string(c.body.size()));
        ReplacementFile file;
        ASSERT_EQ(file.open(dir.file("frame")), 0);
        ASSERT_EQ(file.write_all(bytes(c.head), bytes(c.body)), 0);
        ASSERT_EQ(file.commit(), 0);
        EXPECT_TRUE(testsupport::read_file(dir.file("frame")) == c.head + c.body);
    }
    ReplacementFile closed;
    EXPECT_EQ(closed.write_all(bytes("a"), bytes("b")), -EBADF);
}

// The temporaries' few names are shared by every file of a folder: one in use, or planted as
// a symlink, is passed over, never written through.
TEST(ReplacementFile, ATemporaryNameThatIsTakenIsPassedOver)
{
    testsupport::TempDir dir;
    dir.write("victim", "keep");
    const std::string first = dir.file("." + std::to_string(getpid()) + ".0.tmp");
    fs::create_symlink(dir.file("victim"), first);
    ReplacementFile a, b;
    ASSERT_EQ(a.open(dir.file("a")), 0);
    ASSERT_EQ(b.open(dir.file("b")), 0);
    ASSERT_EQ(a.write_all(bytes("first")), 0);
    ASSERT_EQ(b.write_all(bytes("second")), 0);
    ASSERT_EQ(b.commit(), 0);
    ASSERT_EQ(a.commit(), 0);
    EXPECT_EQ(testsupport::read_file(dir.file("a")), "first");
    EXPECT_EQ(testsupport::read_file(dir.file("b")), "second");
    EXPECT_EQ(testsupport::read_file(dir.file("victim")), "keep");
    EXPECT_TRUE(fs::is_symlink(first));
    EXPECT_EQ(names(dir.path()).size(), 4u) << "the planted link, a, b and the victim";
}

TEST(ReplacementFile, ASymlinkAtTheTargetIsReplacedNotFollowed)
{
    testsupport::TempDir dir;
    dir.write("victim", "keep");
    fs::create_symlink(dir.file("victim"), dir.file("frame"));
    fs::create_symlink(dir.file("nowhere"), dir.file("dangling"));
    ASSERT_EQ(tobrin::base::replace_file(dir.file("frame"), bytes("pixels")), 0);
    ASSERT_EQ(tobrin::base::replace_file(dir.file("dangling"), bytes("pixels")), 0);
    EXPECT_EQ(testsupport::read_file(dir.file("victim")), "keep");
    EXPECT_FALSE(fs::exists(dir.file("nowhere")));
    for (const char *name : {"frame", "dangling"}) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file(name)))) << name;
        EXPECT_EQ(testsupport::read_file(dir.file(name)), "pixels") << name;
    }
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"dangling", "frame", "victim"}));
}

TEST(ReplacementFile, AnUncommittedFileLeavesNoTrace)
{
    testsupport::TempDir dir;
    dir.write("frame", "old");
    {
        ReplacementFile file;
        ASSERT_EQ(file.open(dir.file("frame")), 0);
        ASSERT_EQ(file.write_all(bytes("half")), 0);
        ReplacementFile moved = std::move(file);
        EXPECT_FALSE(file.is_open());
        EXPECT_TRUE(moved.is_open());
    }
    ReplacementFile discarded;
    ASSERT_EQ(discarded.open(dir.file("other")), 0);
    discarded.discard();
    EXPECT_EQ(discarded.commit(), -EBADF);
    EXPECT_EQ(testsupport::read_file(dir.file("frame")), "old");
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"frame"});
}

TEST(ReplacementFile, AFileWrittenWhileReadIsInPlaceAtOnce)
{
    // A trace: at its path from the start and written on through the descriptor; the symlink
    // planted there is replaced, its target kept.
    testsupport::TempDir dir;
    dir.write("victim", "keep");
    fs::create_symlink(dir.file("victim"), dir.file("trace"));
    ReplacementFile file;
    ASSERT_EQ(file.open(dir.file("trace")), 0);
    const int fd = file.commit_open();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(file.is_open());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file("trace"))));
    ASSERT_EQ(::write(fd, "line\n", 5), 5);
    EXPECT_EQ(testsupport::read_file(dir.file("trace")), "line\n");
    ASSERT_EQ(::close(fd), 0);
    EXPECT_EQ(testsupport::read_file(dir.file("victim")), "keep");
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"trace", "victim"}));
    EXPECT_EQ(file.commit_open(), -EBADF);
}

TEST(ReplacementFile, ErrorsComeBackAsErrno)
{
    testsupport::TempDir dir;
    ReplacementFile file;
    EXPECT_EQ(file.open(dir.file("missing/frame")), -ENOENT);
    EXPECT_EQ(file.write_all(bytes("x")), -EBADF);
    EXPECT_EQ(file.open(dir.path() + "/"), -EISDIR);
    // A folder where the file should go: the rename fails and the temporary goes.
    fs::create_directory(dir.file("taken"));
    dir.write("taken/inside", "");
    ASSERT_EQ(file.open(dir.file("taken")), 0);
    EXPECT_LT(file.commit(), 0);
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"taken"});
}

TEST(ReplacementFile, WritabilityIsCheckedWithoutLeavingAnything)
{
    testsupport::TempDir dir;
    dir.write("old", "kept");
    fs::create_directory(dir.file("folder"));
    struct Case {
        std::string path;
        int want;
    } cases[] = {
        {dir.file("new.png"), 0},
        {dir.file("old"), 0},
        {dir.file("folder"), -EISDIR},
        {dir.file("folder/"), -EISDIR},
        {dir.file("missing/new.png"), -ENOENT},
        {dir.file("old/new.png"), -ENOTDIR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(tobrin::base::check_writable(c.path), c.want);
    }
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"folder", "old"}));
    std::ifstream old(dir.file("old"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "kept");
}
