// Targets as the command line gives them: each kind, its defaults, and the faults named.
#include "case_name.h"
#include "target_spec.h"

#include <gtest/gtest.h>

namespace vboard::target
{
namespace
{

using testsupport::PrintTo;

// Reads target texts with parse_target and checks the result from two sides. Rows of GoodTarget
// must parse to the stated kind and come back from target_text in full form, while rows of
// BadTarget must be refused with a message that contains a stated piece of text. Each row runs as
// a test of its own through the parameterised classes, and one plain test looks at the parsed
// fields directly.
struct GoodTarget {
    const char *name;
    const char *text;
    TargetKind kind;
    const char *written; // target_text of the result
};

class GoodTargets : public ::testing::TestWithParam<GoodTarget>
{
};

TEST_P(GoodTargets, AreReadAndWrittenBack)
{
    auto t = parse_target(GetParam().text);
    // Stops here on a refused text, since the lines below read through the result.
    ASSERT_TRUE(t) << t.message();
    EXPECT_EQ(t->kind, GetParam().kind);
    EXPECT_EQ(target_text(*t), GetParam().written);
}

// Only the row without a baud is written back differently from how it was read: the default 115200
// is added, so the written form names the speed in full.
INSTANTIATE_TEST_SUITE_P(
    Targets, GoodTargets,
    ::testing::Values(GoodTarget{"virtual", "virtual", TargetKind::virtual_board, "virtual"},
                      GoodTarget{"serial_default_baud", "serial:/dev/ttyS0", TargetKind::serial,
                                 "serial:/dev/ttyS0,115200"},
                      GoodTarget{"serial_baud", "serial:/dev/ttyUSB0,9600", TargetKind::serial,
                                 "serial:/dev/ttyUSB0,9600"},
                      GoodTarget{"tcp", "tcp:127.0.0.1:7001", TargetKind::tcp,
                                 "tcp:127.0.0.1:7001"},
                      GoodTarget{"tcp_ipv6", "tcp:[::1]:7001", TargetKind::tcp, "tcp:[::1]:7001"},
                      GoodTarget{"command", "command:ssh root@board", TargetKind::command,
                                 "command:ssh root@board"}),
    testsupport::RowName{});

// The written text alone would not show where it was split: here the comma ends the path and 57600
// is a number, and for tcp the last colon divides localhost from 23.
TEST(Targets, SerialKeepsPathAndBaud)
{
    auto t = parse_target("serial:/dev/pts/7,57600");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->path, "/dev/pts/7");
    EXPECT_EQ(t->baud, 57600u);
    auto tcp = parse_target("tcp:localhost:23");
    ASSERT_TRUE(tcp);
    EXPECT_EQ(tcp->host, "localhost");
    EXPECT_EQ(tcp->port, 23);
}

struct BadTarget {
    const char *name;
    const char *text;
    const char *message_part;
};

class BadTargets : public ::testing::TestWithParam<BadTarget>
{
};

TEST_P(BadTargets, AreRefusedWithTheReason)
{
    auto t = parse_target(GetParam().text);
    ASSERT_FALSE(t);
    // A substring is enough, so the rest of the message may change without breaking the row.
    EXPECT_NE(t.message().find(GetParam().message_part), std::string::npos) << t.message();
}

// Port 0 has a message of its own, but 70000, above the 16-bit limit of 65535, gets the general
// form of a tcp target. 12345 is a number and is still refused, because the baud must be one of a
// fixed list.
INSTANTIATE_TEST_SUITE_P(
    Targets, BadTargets,
    ::testing::Values(
        BadTarget{"unknown_kind", "usb:/dev/x", "not a target: virtual, serial:PATH[,BAUD]"},
        BadTarget{"empty", "", "not a target"},
        BadTarget{"serial_without_path", "serial:", "the path is missing"},
        BadTarget{"serial_odd_baud", "serial:/dev/ttyS0,12345", "'12345' is not one of 1200"},
        BadTarget{"serial_baud_not_number", "serial:/dev/ttyS0,fast", "'fast' is not one of"},
        BadTarget{"tcp_without_port", "tcp:board", "tcp:HOST:PORT"},
        BadTarget{"tcp_port_zero", "tcp:board:0", "the port is 0"},
        BadTarget{"tcp_port_too_big", "tcp:board:70000", "tcp:HOST:PORT"},
        BadTarget{"command_empty", "command:", "the command is missing"}),
    testsupport::RowName{});

} // namespace
} // namespace vboard::target
