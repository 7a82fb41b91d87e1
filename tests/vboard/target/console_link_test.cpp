// The three consoles: a serial line set raw 8N1 at its baud rate (a pseudo-terminal stands in
// for it), a TCP console server, a program; bytes both ways, and the faults named.
#include "console_link.h"
#include "process_runner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace vboard::target
{
namespace
{

using tobrin::base::UniqueFd;

// Reads from the link until `want` has come (or two seconds passed).
std::string read_until(ConsoleLink &link, const std::string &want)
{
    std::string got;
    // At most 40 reads of 50 ms make up the two seconds. The search runs over all that has come,
    // so text split between two reads is still found, and the result may hold more than the text
    // waited for.
    for (int i = 0; i < 40 && got.find(want) == std::string::npos; ++i) {
        auto bytes = link.read(50);
        // A failed read ends the wait early but keeps what came before it, so the caller's
        // comparison shows the partial text.
        if (!bytes)
            break;
        got += *bytes;
    }
    return got;
}

TEST(ConsoleLink, SerialLineIsRaw8N1AtItsBaud)
{
    UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY));
    ASSERT_TRUE(master);
    // The far end can be opened only after grantpt and unlockpt, so both come before the link is
    // opened on it.
    ASSERT_EQ(grantpt(master.get()), 0);
    ASSERT_EQ(unlockpt(master.get()), 0);
    std::string far = ptsname(master.get());
    auto link = ConsoleLink::open(*parse_target("serial:" + far + ",9600"));
    ASSERT_TRUE(link) << link.message();

    // The line settings belong to the terminal, not to a descriptor, so a second open of the same
    // path sees what the link has set.
    UniqueFd probe(::open(far.c_str(), O_RDWR | O_NOCTTY));
    termios t{};
    ASSERT_EQ(tcgetattr(probe.get(), &t), 0);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    // With ICANON on, input would be held back until a line end, and with ECHO on the master would
    // get its own bytes back.
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));

    ASSERT_TRUE((*link)->write("2\r"));
    char buf[8] = {};
    // The buffer has room for more than two bytes, so a CR turned into CR LF would give 3 here.
    ASSERT_EQ(::read(master.get(), buf, sizeof buf), 2);
    EXPECT_EQ(std::string(buf, 2), "2\r") << "sent as typed, nothing added";
    ASSERT_EQ(::write(master.get(), "# \r\n", 4), 4);
    EXPECT_EQ(read_until(**link, "\n"), "# \r\n");
}

TEST(ConsoleLink, FaultsNameTheTarget)
{
    testsupport::TempDir dir;
    // A plain file can be opened, so the fault has to come from the check that it is a terminal.
    std::string file = dir.write("not-a-tty", "");
    auto not_tty = ConsoleLink::open(*parse_target("serial:" + file));
    ASSERT_FALSE(not_tty);
    EXPECT_NE(not_tty.message().find(file + " is not a serial line"), std::string::npos)
        << not_tty.message();
    auto missing = ConsoleLink::open(*parse_target("serial:" + dir.file("ttyS9")));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.message().find("cannot open " + dir.file("ttyS9")), std::string::npos);

    // A port nobody listens on: refused at once.
    UniqueFd s(::socket(AF_INET, SOCK_STREAM, 0));
    // The port stays 0, so the kernel picks a free one and getsockname tells which. Bound without
    // listen, the socket refuses connections yet keeps the port taken.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s.get(), reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(s.get(), reinterpret_cast<sockaddr *>(&a), &len);
    std::string port = std::to_string(ntohs(a.sin_port));
    auto refused = ConsoleLink::open(*parse_target("tcp:127.0.0.1:" + port));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.message().find("cannot connect to 127.0.0.1:" + port), std::string::npos)
        << refused.message();
}

TEST(ConsoleLink, ConsoleServerBothWaysAndItsClose)
{
    UniqueFd s(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s.get(), reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // The kernel completes a connection into the backlog, so the open below can return before
    // accept is called on this same thread.
    ASSERT_EQ(::listen(s.get(), 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(s.get(), reinterpret_cast<sockaddr *>(&a), &len);
    auto link =
        ConsoleLink::open(*parse_target("tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port))));
    ASSERT_TRUE(link) << link.message();
    UniqueFd server(::accept(s.get(), nullptr, nullptr));
    ASSERT_TRUE((*link)->write("vemo\r"));
    char buf[16] = {};
    ASSERT_EQ(::read(server.get(), buf, sizeof buf), 5);
    ASSERT_EQ(::write(server.get(), "Test Prog", 9), 9);
    EXPECT_EQ(read_until(**link, "Prog"), "Test Prog");
    // Closing the server's end must reach the link as a failed read, not as an empty one.
    server.reset();
    auto closed = (*link)->read(1000);
    ASSERT_FALSE(closed);
    EXPECT_NE(closed.message().find("the console was closed"), std::string::npos);
}

TEST(ConsoleLink, ProgramsInputAndOutputAreTheConsole)
{
    // The shell waits in read until the link writes a line, so both outputs follow from the input,
    // one of them through stderr.
    auto link = ConsoleLink::open(*parse_target("command:read line; echo \"got $line\"; "
                                                "echo oops >&2"));
    ASSERT_TRUE(link) << link.message();
    ASSERT_TRUE((*link)->write("hello\n"));
    std::string out = read_until(**link, "oops");
    EXPECT_EQ(out, "got hello\noops\n");
    auto ended = (*link)->read(2000);
    ASSERT_FALSE(ended);
    EXPECT_NE(ended.message().find("command:read line"), std::string::npos) << ended.message();

    // A program that would run on is ended with its console.
    auto sleeper = ConsoleLink::open(*parse_target("command:sleep 60"));
    ASSERT_TRUE(sleeper);
    auto t0 = std::chrono::steady_clock::now();
    // Dropping the link must not wait out the program: 30 seconds is half of what sleep would
    // take.
    sleeper->reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}

} // namespace
} // namespace vboard::target
