// Command-line parsing: accepted forms and their values, and every rejection with exit 2.
#include "case_name.h"
#include "options.h"

#include <gtest/gtest.h>

using pcapp::parse_options;

// What the options read as: the documented defaults, and every option given.
TEST(Options, EveryOptionReadAndEveryDefaultAsDocumented)
{
    using pcapp::CheckSelection;
    using pcapp::FrameSize;
    using pcapp::ImageFormat;
    // One row is an argument list and what every field checked below should then hold. The rows
    // use designated initializers, which must follow the order of declaration here; a member left
    // out of a row would be silently zero or empty rather than an error.
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string host;
        uint16_t port;
        std::vector<FrameSize> sizes;
        int option, setting;
        // Empty means the option was not given. Zero can't stand for that, since --frames 0 is
        // itself rejected.
        std::optional<uint64_t> frames;
        unsigned boards;
        std::string out_dir;
        ImageFormat format;
        double timeout_s;
        std::string report_file;
        // The third flag is the contrast check: naming only frozen and black leaves it false.
        CheckSelection checks;
        unsigned black_level;
        double min_contrast;
        unsigned threads;
        bool linger;
    };
    // The first row passes no arguments, so it pins the defaults. In the second row each expected
    // value differs from its default, so an option that is parsed but not stored fails the
    // comparison. Its options also depend on each other: two sizes are accepted only because
    // --frames is there, and --linger only because --view is.
    const Case cases[] = {
        {.name = "defaults",
         .args = {},
         .host = "0.0.0.0",
         .port = 20000,
         .sizes = {{320, 240}},
         .option = 0,
         .setting = 120,
         .frames = std::nullopt,
         .boards = 1,
         .out_dir = "",
         .format = ImageFormat::pgm,
         .timeout_s = 5.0,
         .report_file = "",
         .checks = {true, true, true},
         .black_level = 16,
         .min_contrast = 8.0,
         .threads = 0,
         .linger = false},
        {.name = "every_option",
         .args = {"--listen",       "127.0.0.1:0",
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
                  "--threads",      "3",
                  "--view",         "8081",
                  "--linger"},
         .host = "127.0.0.1",
         .port = 0,
         .sizes = {{160, 120}, {320, 240}},
         .option = 7,
         .setting = 255,
         .frames = 10, // a leading zero is still decimal
         .boards = 8,
         .out_dir = "frames",
         .format = ImageFormat::png,
         .timeout_s = 0.25,
         .report_file = "r.json",
         .checks = {true, true, false},
         .black_level = 40,
         .min_contrast = 2.5,
         .threads = 3,
         .linger = true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse_options(c.args);
        // This has to be an assertion that ends the test, because the next line dereferences the
        // optional. A rejected row therefore also keeps the rows after it from running.
        ASSERT_TRUE(r.options) << r.message;
        const auto &o = *r.options;
        EXPECT_EQ(o.listen_host, c.host);
        EXPECT_EQ(o.listen_port, c.port);
        EXPECT_EQ(o.sizes, c.sizes);
        EXPECT_EQ(o.option, c.option);
        EXPECT_EQ(o.setting, c.setting);
        EXPECT_EQ(o.frames, c.frames);
        EXPECT_EQ(o.boards, c.boards);
        EXPECT_EQ(o.out_dir, c.out_dir);
        EXPECT_EQ(o.format, c.format);
        EXPECT_DOUBLE_EQ(o.timeout_s, c.timeout_s);
        EXPECT_EQ(o.report_file, c.report_file);
        EXPECT_EQ(o.checks, c.checks);
        EXPECT_EQ(o.thresholds.black_level, c.black_level);
        EXPECT_DOUBLE_EQ(o.thresholds.min_contrast, c.min_contrast);
        EXPECT_EQ(o.threads, c.threads);
        EXPECT_EQ(o.linger, c.linger);
    }
}

// An IPv6 address needs its brackets so that the port's colon can be told from the address's own;
// ::1:20000 is among the rejected forms further down. The brackets are not part of the stored
// host.
TEST(Options, ListenAcceptsIpv6InBracketsAndLocalhostAsLoopback)
{
    const auto address = pcapp::parse_listen("[::1]:20001");
    ASSERT_TRUE(address) << address.message();
    EXPECT_EQ(address->host, "::1");
    EXPECT_EQ(address->port, 20001);
    // Both options that take an address turn localhost into the numeric loopback address, so the
    // stored host is an IP address and not a name. Port 0 is accepted here too.
    auto r = parse_options({"--listen", "localhost:20002", "--view", "localhost:0"});
    ASSERT_TRUE(r.options) << r.message;
    EXPECT_EQ(r.options->listen_host, "127.0.0.1");
    EXPECT_EQ(r.options->view_address.host, "127.0.0.1");
}

TEST(Options, AViewPortAloneIsServedOnTheLoopbackAddress)
{
    auto r = parse_options({"--view", "8081"});
    ASSERT_TRUE(r.options) << r.message;
    EXPECT_EQ(r.options->view_address.host, "127.0.0.1");
    EXPECT_EQ(r.options->view_address.port, 8081);
}

TEST(Options, LingerKeepsTheViewAndNeedsOne)
{
    // With --linger first, the view it needs has not been read yet, so whether one is missing can
    // only be decided once all the arguments are known.
    auto r = parse_options({"--linger", "--view", "0"});
    ASSERT_TRUE(r.options) << r.message;
    EXPECT_TRUE(r.options->linger) << "before --view as well as after it";
    auto help = parse_options({"--help"});
    // The trailing space makes the search match the complete option name as listed, not the start
    // of a longer one.
    EXPECT_NE(help.message.find("--linger "), std::string::npos) << help.message;
}

// The word none works only by itself; combined with a check, as in none,black, it is rejected as
// an unknown check.
TEST(Options, ChecksNoneSwitchesAllOff)
{
    auto r = parse_options({"--checks", "none"});
    ASSERT_TRUE(r.options);
    EXPECT_EQ(r.options->checks, (pcapp::CheckSelection{false, false, false}));
}

// Names are compared without their dashes, in full and with case: frame, --frames and Frames all
// fail where frames passes. The options help and version don't count, though the parser accepts
// them.
TEST(Options, IsOptionKnowsEveryLongNameAndNoOther)
{
    for (const char *name : {"listen", "size", "option", "setting", "frames", "boards", "wait",
                             "out", "format", "timeout", "report", "checks", "black-level",
                             "min-contrast", "threads", "view", "linger"})
        EXPECT_TRUE(pcapp::is_option(name)) << name;
    for (const char *name : {"frame", "--frames", "", "help", "version", "Frames"})
        EXPECT_FALSE(pcapp::is_option(name)) << name;
}

// An empty options member doesn't by itself mean an error. Help and version also leave it empty
// and put their text in the message, so a caller has to go by the exit status: 0 here, 2 for a
// rejection.
TEST(Options, HelpAndVersionExitWithZero)
{
    auto r = parse_options({"--help"});
    EXPECT_FALSE(r.options);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_NE(r.message.find("Usage: pcapp [OPTIONS]"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("--listen ADDR:PORT"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("--view [ADDR:]PORT"), std::string::npos) << r.message;
    r = parse_options({"--version"});
    EXPECT_FALSE(r.options);
    EXPECT_EQ(r.exit_status, 0);
    // The version macro must expand to a string literal, as it is joined with the literals on both
    // sides at compile time.
    EXPECT_EQ(r.message, "pcapp " TOBRIN_VERSION "\n");
}

struct BadCase {
    std::vector<std::string> args;
    std::string says; // the whole message after "pcapp: "
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// BadCase. A failing row then shows its arguments instead of raw bytes.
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
    // One newline at the end is taken off so that the rows can be written without it. The check
    // for an empty string comes first because back() on one is undefined.
    std::string line = r.message;
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    // The whole text is compared, not searched, so any change to the wording of a message needs
    // the same change in its row.
    EXPECT_EQ(line, "pcapp: " + GetParam().says);
}

// Many rows sit just past a limit: 65536 for a port, 256 for an option, 0 and 513 for boards.
// 640x480 makes 640 * 480 = 307200 bytes, over the 76800 that the default 320x240 fills exactly. A
// trailing comma in a list counts as one more, empty item. Rows are named after their arguments,
// and GoogleTest requires those names to be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadOptions,
    testing::Values(
        BadCase{{"--listen", "127.0.0.1"}, "--listen: not ADDR:PORT, got 127.0.0.1"},
        BadCase{{"--listen", "example.org:20000"},
                "--listen: the host 'example.org' is not an IP address or localhost, got "
                "example.org:20000"},
        BadCase{{"--listen", "1.2.3.4:65536"},
                "--listen: the port '65536' is not a number from 0 to 65535, got 1.2.3.4:65536"},
        BadCase{{"--listen", "1.2.3.4:"},
                "--listen: the port '' is not a number from 0 to 65535, got 1.2.3.4:"},
        BadCase{{"--listen", "::1:20000"},
                "--listen: not ADDR:PORT (an IPv6 address goes in brackets), got ::1:20000"},
        BadCase{{"--size", "320"}, "--size: '320' is not WIDTHxHEIGHT (1 to 65535 each), got 320"},
        BadCase{{"--size", "0x240"},
                "--size: '0x240' is not WIDTHxHEIGHT (1 to 65535 each), got 0x240"},
        BadCase{{"--size", "640x480"},
                "--size: '640x480' is 307200 bytes, more than the board's 76800-byte frame "
                "buffer, got 640x480"},
        BadCase{{"--size", "320x240,"},
                "--size: '' is not WIDTHxHEIGHT (1 to 65535 each), got 320x240,"},
        BadCase{{"--size", "320x240,160x120"},
                "--size: a list of sizes needs --frames, the count for each size, got "
                "320x240,160x120"},
        BadCase{{"--option", "256"}, "--option: not a number from 0 to 255, got 256"},
        BadCase{{"--setting", "0x10"}, "--setting: not a number from 0 to 255, got 0x10"},
        BadCase{{"--frames", "0"}, "--frames: not a number of at least 1, got 0"},
        BadCase{{"--frames", "ten"}, "--frames: not a number of at least 1, got ten"},
        BadCase{{"--boards", "0"}, "--boards: not a number from 1 to 512, got 0"},
        BadCase{{"--boards", "513"}, "--boards: not a number from 1 to 512, got 513"},
        BadCase{{"--format", "jpg"}, "--format: not pgm or png, got jpg"},
        BadCase{{"--timeout", "0"},
                "--timeout: not a plain decimal of seconds above 0 and at most 3600, got 0"},
        BadCase{{"--timeout", "1e1"},
                "--timeout: not a plain decimal of seconds above 0 and at most 3600, got 1e1"},
        BadCase{{"--timeout", "nan"},
                "--timeout: not a plain decimal of seconds above 0 and at most 3600, got nan"},
        BadCase{{"--checks", "black,fuzzy"},
                "--checks: 'fuzzy' is not a check (black, frozen, contrast, or none alone), got "
                "black,fuzzy"},
        BadCase{{"--checks", "none,black"},
                "--checks: 'none' is not a check (black, frozen, contrast, or none alone), got "
                "none,black"},
        BadCase{{"--black-level", "255"}, "--black-level: not a number from 0 to 254, got 255"},
        BadCase{{"--min-contrast", "-1"},
                "--min-contrast: not a plain decimal from 0 to 128, got -1"},
        BadCase{{"--threads", "x"}, "--threads: not a number from 0 to 256, got x"},
        BadCase{{"--view", "80x1"}, "--view: not ADDR:PORT, got 80x1"},
        BadCase{{"--view", "80810"},
                "--view: the port '80810' is not a number from 0 to 65535, got 80810"},
        BadCase{{"--view", "pc.example:8081"},
                "--view: the host 'pc.example' is not an IP address or localhost, got "
                "pc.example:8081"},
        BadCase{{"--linger"},
                "--linger: needs --view (it keeps the view's page serving after the run), got "
                "no --view"},
        // CLI11's own findings, in the same form.
        BadCase{{"--bogus"}, "--bogus: no such option of pcapp (pcapp --help lists them)"},
        BadCase{{"--bogus=1"}, "--bogus: no such option of pcapp (pcapp --help lists them)"},
        BadCase{{"stray"}, "an argument too many, got stray (pcapp --help)"},
        BadCase{{"--frames"}, "--frames: needs a value (N), got nothing"},
        BadCase{{"--frames", "1", "--frames", "2"}, "--frames: given more than once, got 1 and 2"}),
    [](const auto &p) { return testsupport::case_name(p.param.args); });
