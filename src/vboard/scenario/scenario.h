// A board test scenario as read from its TOML file: the program, the board's and the PC
// App's settings, and the tests with their steps and expectations. Every item keeps the line
// it came from, so that a message can point at it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vboard::scenario
{

// One option of `vboard run` or pcapp given by its long name: a flag (true), or one or
// more values (an array gives a repeated option).
struct NamedOption {
    std::string name;
    std::vector<std::string> values; // empty for a flag
    int line = 0;
};

enum class ExpectKind {
    console,                // regular expression over the console since the previous step
    request,                // a device request seen since the previous step
    requests,               // requests seen in this order since the previous step
    leds,                   // the LED bank
    digits,                 // the seven-segment digits, digit 3 first ("0123", "-" blank)
    dip,                    // the DIP switches
    lcd_blank,              // the LCD all white (true) or not (false)
    lcd_png,                // the LCD equals a picture (lcd_match: share of dots)
    codec_recorded_seconds, // the last recording lasted at least this long
    codec_played_seconds,   // everything played lasts at least this long
    codec_played_wav,       // the last play equals the start of a sound file
    frames_read,            // camera frames read to their end, at least
    pc,                     // the PC App's verdict
    exit_status,            // the program has ended with this status
};

// How many kinds there are: exit_status is the last.
inline constexpr std::size_t EXPECT_KIND_COUNT =
    static_cast<std::size_t>(ExpectKind::exit_status) + 1;

// The key of an expectation in the scenario file ("leds", "lcd_png" ...).
const char *expect_key(ExpectKind kind);

struct Request {
    std::string text;         // as written: a name or a number
    std::uint32_t number = 0; // the request number
};

struct Expectation {
    ExpectKind kind = ExpectKind::console;
    int line = 0;
    std::string text;              // console pattern, digits, picture or sound path, pc verdict
    std::vector<Request> requests; // request (one), requests (the list)
    double number = 0;             // leds, dip, seconds, frames, exit status
    bool flag = false;             // lcd_blank
    double share = 1.0;            // lcd_match for lcd_png
};

enum class StepKind { expect_console, send, wait, press, dip, expect };

// The key of a step in the scenario file.
const char *step_key(StepKind kind);

struct Step {
    StepKind kind = StepKind::send;
    int line = 0;
    std::string text;                      // expect_console: the text; send: the line
    double seconds = 0;                    // wait
    std::optional<double> within;          // expect_console, expect: board seconds
    std::uint8_t value = 0;                // press: the key code; dip: the switches
    std::vector<Expectation> expectations; // expect
};

struct Test {
    std::string name;
    int line = 0;
    std::vector<Step> steps;
    std::vector<Step> recover; // run after a failed step, to bring the program back
};

inline constexpr double DEFAULT_WITHIN = 10.0;
inline constexpr double DEFAULT_TIMEOUT = 600.0;

struct Scenario {
    std::string path;   // the file as given
    std::string folder; // the folder relative paths in it start from
    std::vector<std::string> program;
    int program_line = 0;
    double timeout = DEFAULT_TIMEOUT; // wall seconds for the whole scenario
    std::vector<NamedOption> board;
    bool has_pc = false;
    int pc_line = 0;
    std::vector<NamedOption> pc;
    bool has_target = false; // [target]: the board the scenario runs on (target_plan.h)
    int target_line = 0;
    std::vector<NamedOption> target;
    std::vector<Test> tests;
};

} // namespace vboard::scenario
