// The judge of an expect step: every expectation kind against an observation that passes it
// and one that fails it, with the measurement's values and the whole failure sentence.
#include "case_name.h"
#include "expectations.h"
#include "media/audio_file.h"
#include "media/image_file.h"
#include "tobrin/codec.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace vboard::scenario
{
namespace
{

using testsupport::PrintTo;

// Where the picture and sound fixtures are written; "{dir}" in a row stands for it.
std::string fixture_dir()
{
    static const std::string dir = [] {
        std::string d = testing::TempDir() + "expectations_test." + std::to_string(getpid());
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

std::string with_dir(std::string text)
{
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;)
        text.replace(at, 5, fixture_dir());
    return text;
}

// The sound fixture: 8 samples 0, 100, ... 700 at 8000 Hz.
constexpr unsigned RATE = 8000;
const std::vector<std::int16_t> SOUND = {0, 100, 200, 300, 400, 500, 600, 700};

// An LCD with its first rows black: 4096 of its 16384 dots.
Panel::Bitmap top_black_lcd()
{
    Panel::Bitmap b{};
    std::fill(b.begin(), b.begin() + 1024, 0xFF);
    return b;
}

class ExpectationsTest : public testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        Panel::Bitmap white{};
        ASSERT_TRUE(write_lcd_png(fixture_dir() + "/white.png", white));
        GreyImage small;
        small.width = 10;
        small.height = 10;
        small.pixels.assign(100, 255);
        ASSERT_TRUE(write_grey_png(fixture_dir() + "/small.png", small));
        ASSERT_TRUE(write_wav_mono(fixture_dir() + "/sound.wav", SOUND, RATE));
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(fixture_dir()); }
};

nlohmann::json ioctl_line(std::uint32_t req, const char *name)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", req);
    return {{"op", "ioctl"}, {"req", text}, {"name", name}};
}

Expectation expect(ExpectKind kind, std::string text = {}, double number = 0)
{
    Expectation e;
    e.kind = kind;
    e.text = with_dir(std::move(text));
    e.number = number;
    return e;
}

Expectation expect_requests(ExpectKind kind, std::vector<std::pair<std::uint32_t, const char *>> r)
{
    Expectation e = expect(kind);
    for (const auto &[number, name] : r)
        e.requests.push_back({name, number});
    return e;
}

Expectation expect_flag(bool flag)
{
    Expectation e = expect(ExpectKind::lcd_blank);
    e.flag = flag;
    return e;
}

struct Case {
    std::string name;
    Expectation expectation;
    std::function<void(Observation &)> seen;
    bool passed;
    std::string message; // the whole sentence of a failure; "{dir}": the fixtures' folder
    std::string actual;  // the measurement's actual value as JSON text, when it matters
};

class Judge : public ExpectationsTest, public testing::WithParamInterface<Case>
{
};

TEST_P(Judge, MeasuresAndSays)
{
    const Case &c = GetParam();
    Observation o;
    o.state.sample_rate = RATE;
    if (c.seen)
        c.seen(o);
    Measurement m = check_expectation(c.expectation, o);
    EXPECT_EQ(m.name, expect_key(c.expectation.kind));
    EXPECT_EQ(m.passed, c.passed);
    EXPECT_EQ(m.message, with_dir(c.message));
    if (!c.actual.empty()) {
        EXPECT_EQ(m.actual.dump(), with_dir(c.actual));
    }
}

const nlohmann::json REC_START = ioctl_line(CODEC_REC_START, "CODEC_REC_START");
const nlohmann::json REC_STOP = ioctl_line(CODEC_REC_STOP, "CODEC_REC_STOP");
const nlohmann::json PLAY_STOP = ioctl_line(CODEC_PLAY_STOP, "CODEC_PLAY_STOP");

// One row per way a kind passes or fails.
// data table
const Case CASES[] = {
    {"console found", expect(ExpectKind::console, "Rec(ord)?ing"),
     [](Observation &o) { o.console = "Start Recording\n"; }, true, "", R"("Recording")"},
    {"console missing", expect(ExpectKind::console, "Play"),
     [](Observation &o) { o.console = "Input Test Num:\n"; }, false,
     "console: /Play/ not in the console since the previous step (it ends: Input Test Num:\\n)",
     R"("Input Test Num:\\n")"},
    {"console empty", expect(ExpectKind::console, "Play"), nullptr, false,
     "console: /Play/ not in the console since the previous step (nothing written)", ""},
    // Patterns that make a backtracking matcher recurse past its stack (200 KB) or spin for
    // ever (40 bytes): a verdict, at once.
    {"console of 200 KB, a pattern that recursed", expect(ExpectKind::console, "(a|b)*c"),
     [](Observation &o) { o.console.assign(200 * 1024, 'a'); }, false,
     "console: /(a|b)*c/ not in the console since the previous step (it ends: ..." +
         std::string(160, 'a') + ")",
     ""},
    {"console of 200 KB, the pattern found", expect(ExpectKind::console, "(a|b)*c"),
     [](Observation &o) { o.console = std::string(200 * 1024, 'b') + "c"; }, true, "", ""},
    {"console of 40 bytes, a pattern that spun", expect(ExpectKind::console, "(a*)*b"),
     [](Observation &o) { o.console.assign(40, 'a'); }, false,
     "console: /(a*)*b/ not in the console since the previous step (it ends: " +
         std::string(40, 'a') + ")",
     ""},
    {"request seen", expect_requests(ExpectKind::request, {{CODEC_REC_START, "CODEC_REC_START"}}),
     [](Observation &o) {
         o.trace = {REC_STOP, REC_START};
     },
     true, "", R"({"found":1,"seen":"CODEC_REC_STOP, CODEC_REC_START"})"},
    {"request not seen",
     expect_requests(ExpectKind::request, {{CODEC_REC_START, "CODEC_REC_START"}}), nullptr, false,
     "request: CODEC_REC_START not seen since the previous step (requests seen: none)",
     R"({"found":0,"seen":"none"})"},
    {"requests in order",
     expect_requests(ExpectKind::requests,
                     {{CODEC_REC_STOP, "CODEC_REC_STOP"}, {CODEC_PLAY_STOP, "CODEC_PLAY_STOP"}}),
     [](Observation &o) {
         o.trace = {REC_STOP, REC_START, PLAY_STOP};
     },
     true, "", ""},
    {"requests out of order",
     expect_requests(ExpectKind::requests,
                     {{CODEC_REC_STOP, "CODEC_REC_STOP"}, {CODEC_PLAY_STOP, "CODEC_PLAY_STOP"}}),
     [](Observation &o) {
         o.trace = {PLAY_STOP, REC_STOP};
     },
     false,
     "requests: CODEC_PLAY_STOP not seen after CODEC_REC_STOP since the previous step "
     "(requests seen: CODEC_PLAY_STOP, CODEC_REC_STOP)",
     R"({"found":1,"seen":"CODEC_PLAY_STOP, CODEC_REC_STOP"})"},
    {"leds shown", expect(ExpectKind::leds, "", 0x0E), [](Observation &o) { o.state.leds = 0x0E; },
     true, "", R"("0x0E")"},
    {"leds differ", expect(ExpectKind::leds, "", 0x0E), [](Observation &o) { o.state.leds = 0x0D; },
     false, "leds: expected 0x0E, got 0x0D", R"("0x0D")"},
    {"dip set", expect(ExpectKind::dip, "", 0xA5), [](Observation &o) { o.state.dip = 0xA5; }, true,
     "", ""},
    {"dip differs", expect(ExpectKind::dip, "", 0x0F), nullptr, false,
     "dip: expected 0x0F, got 0x00", ""},
    {"digits shown", expect(ExpectKind::digits, "43-1"),
     [](Observation &o) {
         o.state.digits = {1, Panel::DIGIT_BLANK, 3, 4};
     },
     true, "", ""},
    {"digits blank", expect(ExpectKind::digits, "4321"),
     [](Observation &o) { o.state.digits.fill(Panel::DIGIT_BLANK); }, false,
     "digits: expected 4321, got ----", R"("----")"},
    {"lcd blank", expect_flag(true), nullptr, true, "", "true"},
    {"lcd drawn on", expect_flag(true), [](Observation &o) { o.state.lcd[7] = 1; }, false,
     "lcd_blank: expected the LCD all white, but something is drawn on it", "false"},
    {"lcd not blank", expect_flag(false), [](Observation &o) { o.state.lcd[7] = 1; }, true, "", ""},
    {"lcd still blank", expect_flag(false), nullptr, false,
     "lcd_blank: expected the LCD to show something, but it is all white", ""},
    {"lcd_png equal", expect(ExpectKind::lcd_png, "{dir}/white.png"), nullptr, true, "", "1.0"},
    {"lcd_png differs", expect(ExpectKind::lcd_png, "{dir}/white.png"),
     [](Observation &o) { o.state.lcd = top_black_lcd(); }, false,
     "lcd_png: 0.7500 of the dots match, at least 1.0000 expected ({dir}/white.png)", "0.75"},
    {"lcd_png of another size", expect(ExpectKind::lcd_png, "{dir}/small.png"), nullptr, false,
     "lcd_png: {dir}/small.png is 10x10, not the LCD's 128x128", "null"},
    {"codec_recorded_seconds reached", expect(ExpectKind::codec_recorded_seconds, "", 1.5),
     [](Observation &o) { o.state.samples_recorded = 12000; }, true, "", "1.5"},
    {"codec_recorded_seconds short", expect(ExpectKind::codec_recorded_seconds, "", 1.5),
     [](Observation &o) { o.state.samples_recorded = 8000; }, false,
     "codec_recorded_seconds: expected at least 1.500 s, the last recording lasted 1.000 s", "1.0"},
    {"codec_played_seconds reached", expect(ExpectKind::codec_played_seconds, "", 1),
     [](Observation &o) { o.state.samples_played = 8000; }, true, "", ""},
    {"codec_played_seconds short", expect(ExpectKind::codec_played_seconds, "", 1),
     [](Observation &o) { o.state.samples_played = 4000; }, false,
     "codec_played_seconds: expected at least 1.000 s, the codec played 0.500 s", ""},
    {"codec_played_wav equal", expect(ExpectKind::codec_played_wav, "{dir}/sound.wav"),
     [](Observation &o) {
         o.state.played_tail = {0, 100, 200};
     },
     true, "", R"({"samples_played":3})"},
    {"codec_played_wav nothing played", expect(ExpectKind::codec_played_wav, "{dir}/sound.wav"),
     nullptr, false, "codec_played_wav: nothing was played (expected the start of {dir}/sound.wav)",
     ""},
    {"codec_played_wav differs", expect(ExpectKind::codec_played_wav, "{dir}/sound.wav"),
     [](Observation &o) {
         o.state.played_tail = {0, 100, 7};
     },
     false, "codec_played_wav: sample 2 of the last play is 7, {dir}/sound.wav has 200",
     R"({"first_difference":2,"samples_played":3})"},
    {"codec_played_wav too long", expect(ExpectKind::codec_played_wav, "{dir}/sound.wav"),
     [](Observation &o) { o.state.played_tail.assign(9, 0); }, false,
     "codec_played_wav: 9 samples played, but {dir}/sound.wav has only 8", ""},
    {"frames_read reached", expect(ExpectKind::frames_read, "", 20),
     [](Observation &o) { o.state.frames_read = 21; }, true, "", "21.0"},
    {"frames_read short", expect(ExpectKind::frames_read, "", 20),
     [](Observation &o) { o.state.frames_read = 3; }, false,
     "frames_read: expected at least 20 frames, 3 frames were read", "3.0"},
    {"pc passed", expect(ExpectKind::pc, "passed"), [](Observation &o) { o.pc = "passed"; }, true,
     "", R"("passed")"},
    {"pc other verdict", expect(ExpectKind::pc, "passed"),
     [](Observation &o) { o.pc = "a frame check failed"; }, false,
     "pc: expected the PC App's verdict 'passed', got 'a frame check failed'", ""},
    {"pc failed with pcapp's reason", expect(ExpectKind::pc, "passed"),
     [](Observation &o) {
         o.pc = "a board failed";
         o.pc_reason = "board 1: sent more than the 19200 bytes of frame 1";
     },
     false,
     "pc: expected the PC App's verdict 'passed', got 'a board failed' (board 1: sent more than "
     "the 19200 bytes of frame 1)",
     ""},
    {"pc still running", expect(ExpectKind::pc, "passed"),
     [](Observation &o) { o.pc_state = "running"; }, false,
     "pc: expected the PC App's verdict 'passed', got 'running'", R"("running")"},
    {"exit_status as expected", expect(ExpectKind::exit_status, "", 0),
     [](Observation &o) { o.exit_status = 0; }, true, "", "0"},
    {"exit_status other", expect(ExpectKind::exit_status, "", 0),
     [](Observation &o) { o.exit_status = 3; }, false,
     "exit_status: expected the program to have ended with 0, it ended with 3", "3"},
    {"exit_status still running", expect(ExpectKind::exit_status, "", 0), nullptr, false,
     "exit_status: expected the program to have ended with 0, it is still running", R"("running")"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Judge, testing::ValuesIn(CASES), testsupport::RowName{});

// Every kind has a row that passes and one that fails.
TEST(JudgeTable, CoversEveryKindBothWays)
{
    for (std::size_t k = 0; k < EXPECT_KIND_COUNT; ++k) {
        const auto kind = static_cast<ExpectKind>(k);
        bool pass = false, fail = false;
        for (const Case &c : CASES)
            if (c.expectation.kind == kind)
                (c.passed ? pass : fail) = true;
        EXPECT_TRUE(pass && fail) << expect_key(kind);
    }
}

} // namespace
} // namespace vboard::scenario
