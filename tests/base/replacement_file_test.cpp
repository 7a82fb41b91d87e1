// Files replaced whole: the target changes only on commit, a symlink at the target is
// replaced rather than followed, and no temporary is left behind on any way out.
#include "base/replacement_file.h"
#include "process_runner.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using tobrin::base::ReplacementFile;
namespace fs = std::filesystem;

namespace
{

// Gives the tests byte data for write_all and replace_file, which also take binary contents.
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
    // A directory iterator has no fixed order. Sorting lets the tests compare the whole folder at
    // once, so a forgotten temporary shows up as an extra name.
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
    const std::string temp = names(dir.path())[0];
    const std::string pid = "." + std::to_string(getpid()) + ".";
    EXPECT_TRUE(temp.starts_with(pid) && temp.ends_with(".tmp") &&
                temp.size() == pid.size() + 10 + 4)
        << temp << ": the pid and a random part";
    ASSERT_EQ(file.commit(), 0);
    EXPECT_EQ(testsupport::read_file(dir.file("frame")), "new frame");
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"frame"});
}

// A new file is an unnamed temporary (where the file system has them) given its name once
// whole: nothing is in the folder until then, and a file that came at the name meanwhile, or
// a symlink, is replaced; a file read while written (commit_open) is there at once.
TEST(ReplacementFile, ANewFileHasNoNameUntilItIsWhole)
{
    testsupport::TempDir dir;
    struct Case {
        const char *what;
        std::function<void()> meanwhile;
    } cases[] = {
        {"nothing came", [] {}},
        {"a file came", [&] { dir.write("frame", "other"); }},
        {"a symlink came",
         [&] {
             dir.write("victim", "keep");
             fs::create_symlink(dir.file("victim"), dir.file("frame"));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir.file("frame"));
        ReplacementFile file;
        ASSERT_EQ(file.open(dir.file("frame")), 0);
        ASSERT_EQ(file.write_all(bytes("pixels")), 0);
        const auto before = names(dir.path());
        EXPECT_EQ(std::count(before.begin(), before.end(), "frame"), 0);
        c.meanwhile();
        ASSERT_EQ(file.commit(), 0);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file("frame"))));
        EXPECT_EQ(testsupport::read_file(dir.file("frame")), "pixels");
        for (const auto &n : names(dir.path()))
            EXPECT_FALSE(n.ends_with(".tmp")) << n;
    }
    EXPECT_EQ(testsupport::read_file(dir.file("victim")), "keep");
    int fd = tobrin::base::open_output_in_place(dir.file("log"));
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fs::exists(dir.file("log")));
    EXPECT_EQ(::write(fd, "line\n", 5), 5);
    ::close(fd);
    EXPECT_EQ(testsupport::read_file(dir.file("log")), "line\n");
}

// A header and its data in one write: every split of the two, empty pieces included, and a
// body of several MiB.
TEST(ReplacementFile, TwoPiecesLandInOrder)
{
    testsupport::TempDir dir;
    // The extra 13 bytes keep the size from being a whole number of blocks, so the end of the body
    // needs a partial one.
    std::string big(4 * 1024 * 1024 + 13, '\0');
    // The i / 4096 term shifts the pattern from one 4096-byte block to the next, so a dropped or
    // repeated block would change the contents.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 31 + i / 4096);
    struct Case {
        std::string head, body;
    };
    // Every case goes to the same path, so each commit after the first also replaces an existing
    // file, and the empty case has to leave an empty one.
    for (const Case &c : {Case{"P5\n2 1\n255\n", "ab"}, Case{"", "body only"},
                          Case{"head only", ""}, Case{"", ""}, Case{"hdr", big}}) {
        SCOPED_TRACE(c.head + "|" + std::to_string(c.body.size()));
        ReplacementFile file;
        ASSERT_EQ(file.open(dir.file("frame")), 0);
        ASSERT_EQ(file.write_all(bytes(c.head), bytes(c.body)), 0);
        ASSERT_EQ(file.commit(), 0);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing several MiB.
        EXPECT_TRUE(testsupport::read_file(dir.file("frame")) == c.head + c.body);
    }
    ReplacementFile closed;
    // An object that was never opened reports an error instead of writing anywhere.
    EXPECT_EQ(closed.write_all(bytes("a"), bytes("b")), -EBADF);
}

// Another user who can write in the folder plants the names a guess would give (the pid and
// a small count), links among them: the random part passes them by, nothing is written
// through them.
TEST(ReplacementFile, PlantedTemporaryNamesAreNeitherHitNorFollowed)
{
    testsupport::TempDir dir;
    dir.write("victim", "keep");
    for (int n = 0; n < 100; ++n) {
        const std::string planted =
            dir.file("." + std::to_string(getpid()) + "." + std::to_string(n) + ".tmp");
        fs::create_symlink(dir.file("victim"), planted);
    }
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
    EXPECT_EQ(names(dir.path()).size(), 103u) << "the planted links, a, b and the victim";
}

TEST(ReplacementFile, ASymlinkAtTheTargetIsReplacedNotFollowed)
{
    testsupport::TempDir dir;
    dir.write("victim", "keep");
    fs::create_symlink(dir.file("victim"), dir.file("frame"));
    // A dangling link needs its own case: following it would create "nowhere" without touching an
    // existing file.
    fs::create_symlink(dir.file("nowhere"), dir.file("dangling"));
    ASSERT_EQ(tobrin::base::replace_file(dir.file("frame"), bytes("pixels")), 0);
    ASSERT_EQ(tobrin::base::replace_file(dir.file("dangling"), bytes("pixels")), 0);
    EXPECT_EQ(testsupport::read_file(dir.file("victim")), "keep");
    EXPECT_FALSE(fs::exists(dir.file("nowhere")));
    for (const char *name : {"frame", "dangling"}) {
        // symlink_status looks at the name itself. A plain is_regular_file on the path would
        // follow a link to victim and pass wrongly.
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
        // The move hands the open temporary over and leaves the source closed. Both objects end at
        // the closing brace without a commit, which must remove the temporary and keep the old
        // target.
        ReplacementFile moved = std::move(file);
        EXPECT_FALSE(file.is_open());
        EXPECT_TRUE(moved.is_open());
    }
    ReplacementFile discarded;
    ASSERT_EQ(discarded.open(dir.file("other")), 0);
    discarded.discard();
    // After discard there is nothing left to commit, so "other" must never appear in the folder.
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
    // Puts the file at its path and hands the open descriptor to the caller, who has to close it.
    // The object no longer counts as open, which is why the second call at the end gives -EBADF.
    const int fd = file.commit_open();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(file.is_open());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file("trace"))));
    // This write bypasses the object, and its bytes are readable at the target path straight away,
    // before the descriptor is closed.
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
    // A folder where the file should go, or a symlink to one.
    fs::create_directory(dir.file("taken"));
    dir.write("taken/inside", "");
    fs::create_symlink(dir.file("taken"), dir.file("link"));
    EXPECT_EQ(file.open(dir.file("taken")), -EISDIR);
    EXPECT_EQ(file.open(dir.file("link")), -EISDIR);
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"link", "taken"}));
}

// A path that does not exist yet must pass without being created, and an existing file must pass
// without being emptied. The checks after the loop cover both: the folder holds only its two first
// names, and "old" keeps its text.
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

namespace
{

// A FIFO in the test's folder, and a reader on it that does not wait for a writer.
tobrin::base::UniqueFd fifo_reader(const std::string &path)
{
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
    return tobrin::base::UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

std::string read_some(int fd)
{
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

} // namespace

// A FIFO, a socket or a character device at the path is written as it is: nothing renamed
// over it or unlinked, no temporary beside it.
TEST(ReplacementFile, AFifoOrASocketIsWrittenAsItIs)
{
    testsupport::TempDir dir;
    auto reader = fifo_reader(dir.file("pipe"));
    ASSERT_TRUE(reader);
    fs::create_symlink(dir.file("pipe"), dir.file("own-link"));
    for (const char *name : {"pipe", "own-link"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(tobrin::base::replace_file(dir.file(name), bytes("frame")), 0);
        EXPECT_EQ(read_some(reader.get()), "frame");
    }
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir.file("pipe"))));

    tobrin::base::UniqueFd server(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = dir.file("sock");
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(::bind(server.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(tobrin::base::replace_file(socket_path, bytes("datagram")), 0);
    EXPECT_EQ(read_some(server.get()), "datagram");
    EXPECT_TRUE(fs::is_socket(fs::symlink_status(socket_path)));
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"own-link", "pipe", "sock"}));
}

// A FIFO that no process reads is an error at once, never a wait for a reader.
TEST(ReplacementFile, AFifoWithoutAReaderIsAnErrorNotAWait)
{
    testsupport::TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    ReplacementFile file;
    EXPECT_EQ(file.open(dir.file("pipe")), -ENXIO);
    EXPECT_EQ(tobrin::base::check_writable(dir.file("pipe")), -ENXIO);
    EXPECT_EQ(tobrin::base::output_error_text(-ENXIO), "no process reads the FIFO");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir.file("pipe"))));
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"pipe"});
}

// The check before the run keeps the FIFO open until its file is written: its reader sees no
// end of file in between, then the file and its end.
TEST(ReplacementFile, ACheckedFifoIsHeldUntilItsFileIsWritten)
{
    testsupport::TempDir dir;
    auto reader = fifo_reader(dir.file("pipe"));
    ASSERT_TRUE(reader);
    ASSERT_EQ(tobrin::base::check_writable(dir.file("pipe")), 0);
    char c;
    EXPECT_EQ(::read(reader.get(), &c, 1), -1) << "an end of file: the check closed the FIFO";
    EXPECT_EQ(errno, EAGAIN);
    ASSERT_EQ(tobrin::base::replace_file(dir.file("pipe"), bytes("picture")), 0);
    EXPECT_EQ(read_some(reader.get()), "picture");
    EXPECT_EQ(::read(reader.get(), &c, 1), 0) << "the end, once the file is written";
}

// A character device node made in the test's folder (as /dev/null is one): written through,
// still a device afterwards.
TEST(ReplacementFile, ACharacterDeviceIsWrittenAsItIs)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a device node (mknod) needs root";
    testsupport::TempDir dir;
    ASSERT_EQ(mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(tobrin::base::check_writable(dir.file("null")), 0);
    ASSERT_EQ(tobrin::base::replace_file(dir.file("null"), bytes("gone")), 0);
    ReplacementFile trace;
    ASSERT_EQ(trace.open(dir.file("null")), 0);
    EXPECT_TRUE(trace.in_place());
    const int fd = trace.commit_open();
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(dir.file("null"))));
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"null"});
}

// A symlink that another user planted leads nowhere, to a FIFO neither: it is replaced.
TEST(ReplacementFile, AStrangersSymlinkToAFifoIsReplaced)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a symlink of another user needs root to make (lchown)";
    testsupport::TempDir dir;
    auto reader = fifo_reader(dir.file("pipe"));
    fs::create_symlink(dir.file("pipe"), dir.file("planted"));
    ASSERT_EQ(lchown(dir.file("planted").c_str(), 65534, 65534), 0);
    ASSERT_EQ(tobrin::base::replace_file(dir.file("planted"), bytes("report")), 0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file("planted"))));
    EXPECT_EQ(testsupport::read_file(dir.file("planted")), "report");
    EXPECT_EQ(read_some(reader.get()), "");
}

// The program's own folder inside an output folder: made, or taken when it is this user's;
// a symlink or another user's folder at its name is refused. Its files are made in the folder
// opened, even when its name is moved away meanwhile.
TEST(OutputFolder, TheProgramsOwnFolderIsItsOwnAndStaysPut)
{
    testsupport::TempDir dir;
    auto out = tobrin::base::open_output_folder(dir.file("out/deeper"));
    ASSERT_TRUE(out) << out.message();
    auto made = tobrin::base::make_own_folder(*out, "board-1");
    ASSERT_TRUE(made) << made.message();
    EXPECT_TRUE(tobrin::base::make_own_folder(*out, "board-1")) << "taken again";
    fs::rename(dir.file("out/deeper/board-1"), dir.file("moved"));
    fs::create_directory(dir.file("out/deeper/board-1"));
    ASSERT_EQ(tobrin::base::replace_file(*made, "frame-1.pgm", bytes("P5")), 0);
    EXPECT_EQ(testsupport::read_file(dir.file("moved/frame-1.pgm")), "P5");
    EXPECT_TRUE(fs::is_empty(dir.file("out/deeper/board-1")));

    fs::create_directory(dir.file("elsewhere"));
    fs::create_symlink(dir.file("elsewhere"), dir.file("out/deeper/board-2"));
    auto linked = tobrin::base::make_own_folder(*out, "board-2");
    ASSERT_FALSE(linked);
    EXPECT_NE(linked.message().find("board-2: a symlink"), std::string::npos) << linked.message();
    dir.write("out/deeper/board-3", "a file");
    EXPECT_FALSE(tobrin::base::make_own_folder(*out, "board-3"));
    EXPECT_FALSE(tobrin::base::open_output_folder(dir.file("out/deeper/board-3")));
    if (geteuid() == 0) {
        fs::create_directory(dir.file("out/deeper/board-4"));
        ASSERT_EQ(chown(dir.file("out/deeper/board-4").c_str(), 65534, 65534), 0);
        auto foreign = tobrin::base::make_own_folder(*out, "board-4");
        ASSERT_FALSE(foreign);
        EXPECT_NE(foreign.message().find("belongs to another user"), std::string::npos)
            << foreign.message();
    }
}
