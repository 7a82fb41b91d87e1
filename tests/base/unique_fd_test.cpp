// The owning descriptor closes exactly once, on every way out, and hands over on a move.
#include "base/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using tobrin::base::UniqueFd;

namespace
{

bool is_open(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

int open_null()
{
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

} // namespace

TEST(UniqueFd, ClosesWhenItGoesOutOfScope)
{
    int raw = -1;
    {
        UniqueFd fd(open_null());
        raw = fd.get();
        ASSERT_TRUE(fd);
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));
}

TEST(UniqueFd, AMoveHandsTheDescriptorOver)
{
    UniqueFd a(open_null());
    const int raw = a.get();
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), raw);
    UniqueFd c;
    c = std::move(b);
    EXPECT_EQ(c.get(), raw);
    EXPECT_TRUE(is_open(raw));
    c = UniqueFd(open_null()); // opened while raw is held, so another number
    EXPECT_TRUE(c.valid());
    EXPECT_FALSE(is_open(raw)) << "the descriptor held before is closed";
}

TEST(UniqueFd, ReleaseGivesUpWithoutClosing)
{
    UniqueFd fd(open_null());
    const int raw = fd.release();
    EXPECT_FALSE(fd.valid());
    EXPECT_TRUE(is_open(raw));
    ::close(raw);
}

TEST(UniqueFd, CloseReportsAndKeepsErrno)
{
    UniqueFd fd(open_null());
    const int raw = fd.get();
    EXPECT_EQ(fd.close(), 0);
    EXPECT_FALSE(fd.valid());
    EXPECT_FALSE(is_open(raw));
    EXPECT_EQ(fd.close(), 0); // nothing held: nothing to close

    // Closing on the way out of a failed call leaves that call's errno for the message.
    UniqueFd held(open_null());
    errno = ENOENT;
    held.reset();
    EXPECT_EQ(errno, ENOENT);
}

TEST(UniqueFd, SetsCloseOnExec)
{
    int raw = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(raw, 0);
    UniqueFd fd(raw);
    ASSERT_EQ(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
    tobrin::base::set_close_on_exec(fd.get());
    EXPECT_NE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
}
