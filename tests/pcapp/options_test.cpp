// Command-line parsing: accepted forms and their values, and every rejection with exit 2.
#include "case_name.h"
#include "options.h"

#include <gtest/gtest.h>

using pcapp::parse_options;

TEST(Options, DefaultsMatchTheDocumentedOnes)
{
    auto r = parse_options({});
    ASSERT_TRUE(r.options) << r.message;
    const auto &o = *r.options;
    EXPECT_EQ(o.listen_host, "0.0.0.0");
    EXPECT_EQ(o.listen_port, 20000);
    ASSERT_EQ(o.sizes.size(), 1u);
    EXPECT_EQ(o.sizes[0], (pcapp::FrameSize{320, 240}));
    EXPECT_EQ(o.option, 0);
    EXPECT_EQ(o.setting, 120);
    EXPECT_FALSE(o.frames);
    EXPECT_EQ(o.boards, 1u);
    EXPECT_TRUE(o.out_dir.empty());
    EXPECT_EQ(o.format, pcapp::ImageFormat::pgm);
    EXPECT_DOUBLE_EQ(o.timeout_s, 5.0);
    EXPECT_TRUE(o.report_file.empty());
    EXPECT_EQ(o.checks, (pcapp::CheckSelection{true, true, true}));
}

TEST(Options, EveryOptionIsRead)
{
    auto r = parse_options({"--listen",       "127.0.0.1:0",
                            "--size",         "160x120,320x240",
                            "--option",       "7",
                            "--setting",      "255",
                            "--frames",       "010",
                            "--boards",       "8",
                            "--out",          "frames",
                            "--format",       "png",
                            "--timeout",      "0.25",
                            "--report",       "r.json",
                            "--checks",       "frozen,black",
                            "--black-level",  "40",
                            "--min-contrast", "2.5",
                            "--threads",      "3"});
    ASSERT_TRUE(r.options) << r.message;
    const auto &o = *r.options;
    EXPECT_EQ(o.listen_host, "127.0.0.1");
    EXPECT_EQ(o.listen_port, 0);
    ASSERT_EQ(o.sizes.size(), 2u);
    EXPECT_EQ(o.sizes[0], (pcapp::FrameSize{160, 120}));
    EXPECT_EQ(o.sizes[1], (pcapp::FrameSize{320, 240}));
    EXPECT_EQ(o.option, 7);
    EXPECT_EQ(o.setting, 255);
    EXPECT_EQ(o.frames, 10u) << "a leading zero is still decimal";
    EXPECT_EQ(o.boards, 8u);
    EXPECT_EQ(o.out_dir, "frames");
    EXPECT_EQ(o.format, pcapp::ImageFormat::png);
    EXPECT_DOUBLE_EQ(o.timeout_s, 0.25);
    EXPECT_EQ(o.report_file, "r.json");
    EXPECT_EQ(o.checks, (pcapp::CheckSelection{true, true, false}));
    EXPECT_EQ(o.thresholds.black_level, 40u);
    EXPECT_DOUBLE_EQ(o.thresholds.min_contrast, 2.5);
    EXPECT_EQ(o.threads, 3u);
}

TEST(Options, ListenAcceptsIpv6InBrackets)
{
    const auto address = pcapp::parse_listen("[::1]:20001");
    ASSERT_TRUE(address) << address.message();
    EXPECT_EQ(address->host, "::1");
    EXPECT_EQ(address->port, 20001);
}

TEST(Options, ChecksNoneSwitchesAllOff)
{
    auto r = parse_options({"--checks", "none"});
    ASSERT_TRUE(r.options);
    EXPECT_EQ(r.options->checks, (pcapp::CheckSelection{false, false, false}));
}

TEST(Options, HelpExitsWithZeroAndUsage)
{
    auto r = parse_options({"--help"});
    EXPECT_FALSE(r.options);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_NE(r.message.find("--listen"), std::string::npos);
}

struct BadCase {
    std::vector<std::string> args;
    std::string says; // part of the message
};

static void PrintTo(const BadCase &c, std::ostream *os)
{
    for (const auto &a : c.args)
        *os << a << " ";
}

class BadOptions : public testing::TestWithParam<BadCase>
{
};

TEST_P(BadOptions, ExitTwoWithAMessageNamingTheValue)
{
    auto r = parse_options(GetParam().args);
    EXPECT_FALSE(r.options);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.message.rfind("pcapp: ", 0), 0u) << r.message;
    EXPECT_NE(r.message.find(GetParam().says), std::string::npos) << r.message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadOptions,
    testing::Values(
        BadCase{{"--listen", "127.0.0.1"}, "'127.0.0.1' is not ADDR:PORT"},
        BadCase{{"--listen", "localhost:20000"}, "'localhost'"},
        BadCase{{"--listen", "1.2.3.4:65536"}, "'65536'"},
        BadCase{{"--listen", "1.2.3.4:"}, "is not a port"},
        BadCase{{"--listen", "::1:20000"}, "'::1:20000' is not ADDR:PORT"},
        BadCase{{"--size", "320"}, "'320' is not WIDTHxHEIGHT"},
        BadCase{{"--size", "0x240"}, "'0x240'"}, BadCase{{"--size", "320x-1"}, "'320x-1'"},
        BadCase{{"--size", "640x480"}, "307200 bytes"},
        BadCase{{"--size", "320x240,"}, "'' is not WIDTHxHEIGHT"},
        BadCase{{"--size", "320x240,160x120"}, "needs --frames"},
        BadCase{{"--option", "256"}, "'256'"}, BadCase{{"--setting", "0x10"}, "'0x10'"},
        BadCase{{"--frames", "0"}, "'0' is not a positive number"},
        BadCase{{"--frames", "ten"}, "'ten'"}, BadCase{{"--boards", "0"}, "--boards"},
        BadCase{{"--boards", "513"}, "is not a number from 1 to 512"},
        BadCase{{"--format", "jpg"}, "'jpg' is not pgm or png"},
        BadCase{{"--timeout", "0"}, "--timeout: '0'"}, BadCase{{"--timeout", "nan"}, "'nan'"},
        BadCase{{"--checks", "black,fuzzy"}, "'fuzzy' is not a check"},
        BadCase{{"--checks", "none,black"}, "'none'"}, BadCase{{"--black-level", "255"}, "'255'"},
        BadCase{{"--min-contrast", "-1"}, "'-1'"}, BadCase{{"--threads", "x"}, "'x'"},
        BadCase{{"--bogus"}, "--bogus"}, BadCase{{"stray"}, "stray"}),
    [](const auto &p) { return testsupport::case_name(p.param.args); });
