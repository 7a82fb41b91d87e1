// The board's links to its PC: the --pc address read, the bus form of an address, and where
// the board sends the program's connections to the PC App's port and to the mirror's, with
// the one it keeps.
#include "base/unique_fd.h"
#include "board.h"
#include "pc_link.h"
#include "tobrin/camera.h"
#include "tobrin/mirror.h"

#include <asio.hpp>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace
{

using vboard::InetAddress;

// Checks how a PC address is parsed and turned into bus bytes, and where a board sends the
// connections of its program. The address tests call the parser and the conversions directly. The
// PcLink tests build a board whose trace goes to a temporary file, ask it for connections, then
// destroy it and compare the file with the expected lines. The order matters: the trace is read
// only after the board is gone.
TEST(PcAddress, ReadAsAConnectionGoesThere)
{
    struct Case {
        const char *text;
        std::string error; // empty: read as the address below
        InetAddress address;
    } cases[] = {
        {"127.0.0.1:40123", "", {{127, 0, 0, 1}, 40123}},
        {"localhost:20000", "", {{127, 0, 0, 1}, 20000}},
        {"10.1.2.3:1", "", {{10, 1, 2, 3}, 1}},
        {"127.0.0.1", "not ADDR:PORT", {}},
        {"127.0.0.1:0", "the port 0 is no PC App's (1 to 65535)", {}},
        {"127.0.0.1:65536", "the port '65536' is not a number from 0 to 65535", {}},
        {"pc.example:20000", "the host 'pc.example' is not an IPv4 address or localhost", {}},
        {"[::1]:20000", "the host '::1' is not an IPv4 address or localhost", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto r = vboard::parse_pc_address(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.message();
            EXPECT_EQ(*r, c.address);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.message(), c.error);
        }
    }
}

TEST(PcAddress, BusFormIsNetworkOrder)
{
    // 0x4e20 is 20000. The high byte 0x4e must come first whatever the byte order of the host,
    // after the four address bytes in reading order.
    const InetAddress a{{192, 168, 1, 20}, 0x4e20};
    std::uint8_t bytes[6] = {};
    a.to_bus(bytes);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 6),
              (std::vector<std::uint8_t>{192, 168, 1, 20, 0x4e, 0x20}));
    EXPECT_EQ(InetAddress::from_bus(bytes), a);
    EXPECT_EQ(a.text(), "192.168.1.20:20000");
}

// A board with a trace in a temporary file, to read its lines.
class PcLink : public ::testing::Test
{
  protected:
    std::string trace_text()
    {
        // The descriptor the trace writes to is a duplicate of this file's, so both share one
        // offset. After the board's writes it stands at the end, and without the rewind nothing
        // would be read.
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        char buf[512];
        // A trace line longer than the buffer arrives in several pieces; appending them joins it
        // again.
        while (std::fgets(buf, sizeof buf, file_))
            text += buf;
        return text;
    }

    // Each test calls this once, as file_ holds a single file. On the virtual clock the expected
    // lines can all carry the time 0.000000.
    std::unique_ptr<vboard::Board> make_board(vboard::PortLinks links)
    {
        vboard::BoardConfig config;
        config.clock = vboard::ClockMode::virtual_;
        config.links = std::move(links);
        file_ = std::tmpfile();
        // The trace owns and closes this duplicate, so file_ stays open for trace_text after the
        // board is destroyed.
        tobrin::base::UniqueFd copy(dup(fileno(file_)));
        return std::make_unique<vboard::Board>(io_, std::move(config),
                                               std::make_unique<vboard::Trace>(std::move(copy)));
    }

    ~PcLink() override
    {
        if (file_)
            std::fclose(file_);
    }

    // The board is built on this loop, which must outlive it; a board local to a test body is
    // destroyed before the fixture's members.
    asio::io_context io_;
    std::FILE *file_ = nullptr;
};

TEST_F(PcLink, ConnectionGoesToTheBoardsOwnPcAndIsTraced)
{
    const InetAddress asked{{127, 0, 0, 2}, 20000};
    auto board = make_board({{TOBRIN_PC_PORT, InetAddress{{127, 0, 0, 1}, 40123}}});
    EXPECT_FALSE(board->pc_connection());
    EXPECT_EQ(board->connect_link(asked), (InetAddress{{127, 0, 0, 1}, 40123}));
    ASSERT_TRUE(board->pc_connection());
    EXPECT_EQ(board->pc_connection()->asked, asked);
    EXPECT_EQ(board->pc_connection()->to, (InetAddress{{127, 0, 0, 1}, 40123}));
    // A PC App started anew elsewhere: the next connection goes there.
    board->set_pc(InetAddress{{127, 0, 0, 1}, 40999});
    EXPECT_EQ(board->connect_link(asked), (InetAddress{{127, 0, 0, 1}, 40999}));
    // The kept connection is the latest one; set_pc alone changes where the next goes.
    EXPECT_EQ(board->pc_connection()->to.port, 40999);
    board.reset();
    // Two connections give two lines: set_pc writes none of its own.
    EXPECT_EQ(trace_text(), R"({"seq":1,"t":0.000000,"dev":"board","op":"connect",)"
                            R"("asked":"127.0.0.2:20000","to":"127.0.0.1:40123"})"
                            "\n"
                            R"({"seq":2,"t":0.000000,"dev":"board","op":"connect",)"
                            R"("asked":"127.0.0.2:20000","to":"127.0.0.1:40999"})"
                            "\n");
}

// With no links the target equals the address asked for, and the connection is traced all the
// same, with both fields alike.
TEST_F(PcLink, WithoutAPcTheConnectionGoesWhereAsked)
{
    const InetAddress asked{{10, 1, 2, 3}, 20000};
    auto board = make_board({});
    EXPECT_EQ(board->connect_link(asked), asked);
    board.reset();
    EXPECT_EQ(trace_text(), R"({"seq":1,"t":0.000000,"dev":"board","op":"connect",)"
                            R"("asked":"10.1.2.3:20000","to":"10.1.2.3:20000"})"
                            "\n");
}

TEST_F(PcLink, MirrorsConnectionGoesToItsOwnLinkAndIsNotThePcs)
{
    // Only the mirror is linked: its connection goes to the run's mirror, the PC App's where
    // the program asks, and the connection the board keeps is the PC App's alone.
    const InetAddress mirror_asked{{127, 0, 0, 1}, TOBRIN_MIRROR_PORT};
    const InetAddress pc_asked{{127, 0, 0, 1}, TOBRIN_PC_PORT};
    auto board = make_board({{TOBRIN_MIRROR_PORT, InetAddress{{127, 0, 0, 1}, 41001}}});
    EXPECT_EQ(board->connect_link(mirror_asked), (InetAddress{{127, 0, 0, 1}, 41001}));
    // A mirror connection leaves the kept PC connection empty, even though it was redirected and
    // traced.
    EXPECT_FALSE(board->pc_connection());
    EXPECT_EQ(board->connect_link(pc_asked), pc_asked);
    ASSERT_TRUE(board->pc_connection());
    EXPECT_EQ(board->pc_connection()->to, pc_asked);
    // A PC App given later leaves the mirror's link as it was.
    board->set_pc(InetAddress{{127, 0, 0, 1}, 40999});
    EXPECT_EQ(board->connect_link(mirror_asked), (InetAddress{{127, 0, 0, 1}, 41001}));
    EXPECT_EQ(board->connect_link(pc_asked), (InetAddress{{127, 0, 0, 1}, 40999}));
    board.reset();
    const std::string mirror_line = R"("asked":"127.0.0.1:)" + std::to_string(TOBRIN_MIRROR_PORT) +
                                    R"(","to":"127.0.0.1:41001"})";
    // This piece stops before the closing quote of the asked address, because the two PC lines go
    // on to different targets: first the port asked for, then 40999. The mirror's line is the same
    // both times and is complete.
    const std::string pc_asked_text = R"("asked":"127.0.0.1:)" + std::to_string(TOBRIN_PC_PORT);
    EXPECT_EQ(trace_text(),
              R"({"seq":1,"t":0.000000,"dev":"board","op":"connect",)" + mirror_line + "\n" +
                  R"({"seq":2,"t":0.000000,"dev":"board","op":"connect",)" + pc_asked_text +
                  R"(","to":"127.0.0.1:)" + std::to_string(TOBRIN_PC_PORT) + "\"}\n" +
                  R"({"seq":3,"t":0.000000,"dev":"board","op":"connect",)" + mirror_line + "\n" +
                  R"({"seq":4,"t":0.000000,"dev":"board","op":"connect",)" + pc_asked_text +
                  R"(","to":"127.0.0.1:40999"})" + "\n");
}

} // namespace
