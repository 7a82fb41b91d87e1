// Every expectation of the scenario format: what it compares, and the sentence a failure
// gets (expected, then what was seen).
#include "expectations.h"

#include "console_pattern.h"
#include "media/audio_file.h"
#include "media/image_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vboard::scenario
{

// Judges one expectation against one Observation and returns a Measurement holding the expected
// and actual values as JSON, the verdict and, on failure, the message. check_expectation() names
// the measurement and hands it to the checker for its kind, which reads the board's state, the
// console, the trace lines or the program's ending out of the observation. Nothing here asks the
// board anything or keeps state between calls, so the caller must have gathered the observation
// first. Text helpers shared by the checkers come before them.
std::string hex_byte(unsigned value)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", value & 0xffu);
    return buf;
}

// Goes from the highest index down, so digits[0] is the rightmost character: 4 at index 0 and 3 at
// index 1 end the text in "34". A blank digit shows as '-', and the mask keeps other values inside
// the 16 characters.
std::string digits_text(const std::array<std::uint8_t, Panel::DIGIT_COUNT> &digits)
{
    std::string s;
    for (std::size_t n = digits.size(); n-- > 0;)
        s += digits[n] == Panel::DIGIT_BLANK ? '-' : "0123456789ABCDEF"[digits[n] & 0x0f];
    return s;
}

namespace
{

std::string seconds_text(double s)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f s", s);
    return buf;
}

// The last characters of a text, for a message.
std::string tail(const std::string &text, std::size_t n = 160)
{
    // Cut before the newlines are escaped: n counts bytes of the original text, and the result can
    // be longer than n plus the dots.
    std::string t = text.size() > n ? "..." + text.substr(text.size() - n) : text;
    std::string out;
    for (char c : t)
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// Compares text, not numbers: the trace's req has to be spelled with eight lower-case hex digits,
// so 0x5401 is looked for as "0x00005401". A line lacking op or req takes the empty default and
// does not match.
bool is_request(const nlohmann::json &line, std::uint32_t number)
{
    char req[16];
    std::snprintf(req, sizeof req, "0x%08x", number);
    return line.value("op", "") == "ioctl" && line.value("req", "") == req;
}

std::string request_list(const std::vector<nlohmann::json> &trace)
{
    std::string names;
    std::size_t count = 0;
    for (const auto &line : trace) {
        if (line.value("op", "") != "ioctl")
            continue;
        // Counting goes on after the eighth name so that the total is right: ten ioctl lines give
        // eight names and ", ... (10 in all)". A line without a name shows its req instead.
        if (++count <= 8)
            names += (names.empty() ? "" : ", ") + line.value("name", line.value("req", "?"));
    }
    if (count == 0)
        return "none";
    if (count > 8)
        names += ", ... (" + std::to_string(count) + " in all)";
    return names;
}

Measurement at_least(Measurement m, double actual, double min, const std::string &what,
                     const std::string &unit_text)
{
    m.expected = min;
    m.actual = actual;
    m.limits = {{"min", min}};
    // The small allowance keeps a quotient that rounding left just under the minimum from failing.
    m.passed = actual + 1e-9 >= min;
    if (!m.passed)
        m.message = m.name + ": expected at least " + unit_text + ", " + what;
    return m;
}

// Passes when the share of dots equal to the picture's reaches e.share. The early returns leave
// m.passed untouched and so rely on it starting out false.
void check_lcd_png(Measurement &m, const Expectation &e, const BoardState &s)
{
    m.expected = e.text;
    m.limits = {{"min", e.share}};
    auto picture = load_grey_image(e.text);
    if (!picture) {
        m.actual = nullptr;
        m.message = "lcd_png: " + picture.message();
        return;
    }
    const GreyImage &p = picture.value();
    // The size has to match before the loop, which indexes the picture's pixels by the LCD's
    // count.
    if (p.width != LCD_WIDTH || p.height != LCD_HEIGHT) {
        m.actual = nullptr;
        m.message = "lcd_png: " + e.text + " is " + std::to_string(p.width) + "x" +
                    std::to_string(p.height) + ", not the LCD's " + std::to_string(LCD_WIDTH) +
                    "x" + std::to_string(LCD_HEIGHT);
        return;
    }
    // Each pixel as the nearest of the LCD's four levels (255 white ... 0 black).
    GreyImage lcd = lcd_grey_image(s.lcd);
    std::size_t same = 0;
    for (std::size_t i = 0; i < lcd.pixels.size(); ++i) {
        // Levels are 85 apart, and adding 42, half of that, rounds to the nearest: 213 gives 84 /
        // 85 = 0, still white, 212 gives 85 / 85 = 1, and 0 gives 297 / 85 = 3, black.
        int level = (255 - p.pixels[i] + 42) / 85;
        int shown = (255 - lcd.pixels[i]) / 85;
        same += level == shown;
    }
    double share = static_cast<double>(same) / static_cast<double>(lcd.pixels.size());
    m.actual = share;
    m.passed = share + 1e-12 >= e.share;
    if (!m.passed) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "%.4f of the dots match, at least %.4f expected", share,
                      e.share);
        m.message = "lcd_png: " + std::string(buf) + " (" + e.text + ")";
    }
}

// Wants played_tail to be an exact prefix of the file's samples: 300 samples equal to the first
// 300 of 1000 pass, with no tolerance for a differing value. The caller has to have asked for a
// tail that covers the whole play, since samples_played here is the tail's length.
void check_played_wav(Measurement &m, const Expectation &e, const Observation &o)
{
    m.expected = e.text;
    auto sound = read_wav_mono(e.text, o.state.sample_rate);
    if (!sound) {
        m.actual = nullptr;
        m.message = "codec_played_wav: " + sound.message();
        return;
    }
    const auto &want = sound.value();
    const auto &played = o.state.played_tail;
    nlohmann::json actual = {{"samples_played", played.size()}};
    if (played.empty()) {
        m.actual = actual;
        m.message = "codec_played_wav: nothing was played (expected the start of " + e.text + ")";
        return;
    }
    // Also keeps want[i] in range in the loop below.
    if (played.size() > want.size()) {
        m.actual = actual;
        m.message = "codec_played_wav: " + std::to_string(played.size()) + " samples played, but " +
                    e.text + " has only " + std::to_string(want.size());
        return;
    }
    for (std::size_t i = 0; i < played.size(); ++i) {
        if (played[i] != want[i]) {
            actual["first_difference"] = i;
            m.actual = actual;
            m.message = "codec_played_wav: sample " + std::to_string(i) + " of the last play is " +
                        std::to_string(played[i]) + ", " + e.text + " has " +
                        std::to_string(want[i]);
            return;
        }
    }
    m.actual = actual;
    m.passed = true;
}

void check_console(Measurement &m, const Expectation &e, const Observation &o)
{
    m.expected = e.text;
    const auto found = find_console_pattern(e.text, o.console);
    // An empty match counts as found, so "x*" passes on any console. A pattern RE2 refuses looks
    // the same as one that did not match; console_pattern_error() tells them apart.
    m.passed = found.has_value();
    m.actual = m.passed ? nlohmann::json(*found) : nlohmann::json(tail(o.console));
    if (!m.passed)
        m.message =
            "console: /" + e.text + "/ not in the console since the previous step (" +
            (o.console.empty() ? std::string("nothing written") : "it ends: " + tail(o.console)) +
            ")";
}

// request and requests: each request after the one before it, since the previous step.
void check_requests(Measurement &m, const Expectation &e, const Observation &o)
{
    nlohmann::json expected = nlohmann::json::array();
    for (const auto &r : e.requests)
        expected.push_back(r.text);
    // A single request is reported as a plain string, a list as an array.
    m.expected = e.kind == ExpectKind::request ? expected[0] : expected;
    std::size_t at = 0, found = 0;
    for (const auto &r : e.requests) {
        // Other requests in between are skipped: A then B is found in A, C, B. In B, A the search
        // uses up the trace on A, and the message says that B was not seen after A.
        while (at < o.trace.size() && !is_request(o.trace[at], r.number))
            ++at;
        if (at == o.trace.size())
            break;
        // Steps past the matched line, so a request listed twice needs two lines in the trace.
        ++at;
        ++found;
    }
    // An empty list passes. On failure found is below the list's size, which makes the indexing in
    // the message valid.
    m.passed = found == e.requests.size();
    m.actual = {{"found", found}, {"seen", request_list(o.trace)}};
    if (!m.passed)
        m.message = m.name + ": " + e.requests[found].text +
                    (found ? " not seen after " + e.requests[found - 1].text : " not seen") +
                    " since the previous step (requests seen: " + request_list(o.trace) + ")";
}

// leds, dip, digits and lcd_blank: what the panel shows.
void check_panel(Measurement &m, const Expectation &e, const BoardState &s)
{
    if (e.kind == ExpectKind::lcd_blank) {
        bool blank = std::all_of(s.lcd.begin(), s.lcd.end(), [](auto b) { return b == 0; });
        m.expected = e.flag;
        m.actual = blank;
        m.passed = blank == e.flag;
        if (!m.passed)
            m.message = std::string("lcd_blank: expected the LCD ") +
                        (e.flag ? "all white, but something is drawn on it"
                                : "to show something, but it is all white");
        return;
    }
    if (e.kind == ExpectKind::digits) {
        m.expected = e.text;
        m.actual = digits_text(s.digits);
    } else {
        // hex_byte() keeps the low eight bits, so expected and shown values have the same form and
        // can be compared as text.
        m.expected = hex_byte(static_cast<unsigned>(e.number));
        m.actual = hex_byte(e.kind == ExpectKind::leds ? s.leds : s.dip);
    }
    // Both sides are JSON strings here, as the get<std::string>() calls below require. Digits must
    // agree character by character, '-' for blank ones included.
    m.passed = m.actual == m.expected;
    if (!m.passed)
        m.message = m.name + ": expected " + m.expected.get<std::string>() + ", got " +
                    m.actual.get<std::string>();
}

// The values that must reach at least a figure: codec seconds, frames read.
Measurement check_at_least(Measurement m, const Expectation &e, const BoardState &s)
{
    // A rate of 0 becomes 1 to avoid dividing by zero. At 8000 a second, 24000 samples make 3.000
    // s.
    double rate = s.sample_rate ? s.sample_rate : 1;
    switch (e.kind) {
    case ExpectKind::codec_recorded_seconds: {
        double secs = static_cast<double>(s.samples_recorded) / rate;
        return at_least(m, secs, e.number, "the last recording lasted " + seconds_text(secs),
                        seconds_text(e.number));
    }
    case ExpectKind::codec_played_seconds: {
        double secs = static_cast<double>(s.samples_played) / rate;
        return at_least(m, secs, e.number, "the codec played " + seconds_text(secs),
                        seconds_text(e.number));
    }
    // Stands for frames_read; another kind sent here would be measured in frames too.
    default:
        return at_least(m, static_cast<double>(s.frames_read), e.number,
                        std::to_string(s.frames_read) + " frames were read",
                        std::to_string(static_cast<long long>(e.number)) + " frames");
    }
}

// pc and exit_status: how the PC App's run and the program ended.
void check_ending(Measurement &m, const Expectation &e, const Observation &o)
{
    if (e.kind == ExpectKind::pc) {
        m.expected = e.text;
        m.actual = o.pc ? *o.pc : o.pc_state;
        // Only a verdict can pass: without one, pc_state is shown as the actual value but never
        // compared.
        m.passed = o.pc && *o.pc == e.text;
        if (!m.passed)
            m.message = "pc: expected the PC App's verdict '" + e.text + "', got '" +
                        m.actual.get<std::string>() + "'" +
                        (o.pc_reason.empty() ? "" : " (" + o.pc_reason + ")");
        return;
    }
    m.expected = static_cast<int>(e.number);
    m.actual = o.exit_status ? nlohmann::json(*o.exit_status) : nlohmann::json("running");
    // A program still running fails whatever status is expected, 0 included.
    m.passed = o.exit_status && *o.exit_status == static_cast<int>(e.number);
    if (!m.passed)
        m.message = "exit_status: expected the program to have ended with " +
                    std::to_string(static_cast<int>(e.number)) + ", " +
                    (o.exit_status ? "it ended with " + std::to_string(*o.exit_status)
                                   : std::string("it is still running"));
}

} // namespace

Measurement check_expectation(const Expectation &e, const Observation &o)
{
    Measurement m;
    // Set before the switch because several checkers begin their message with m.name.
    m.name = expect_key(e.kind);
    switch (e.kind) {
    case ExpectKind::console:
        check_console(m, e, o);
        break;
    case ExpectKind::request:
    case ExpectKind::requests:
        check_requests(m, e, o);
        break;
    case ExpectKind::leds:
    case ExpectKind::dip:
    case ExpectKind::digits:
    case ExpectKind::lcd_blank:
        check_panel(m, e, o.state);
        break;
    case ExpectKind::lcd_png:
        check_lcd_png(m, e, o.state);
        break;
    case ExpectKind::codec_recorded_seconds:
    case ExpectKind::codec_played_seconds:
    case ExpectKind::frames_read:
        // check_at_least() works on its own copy, so its result must be assigned back; the other
        // checkers write through the reference.
        m = check_at_least(m, e, o.state);
        break;
    case ExpectKind::codec_played_wav:
        check_played_wav(m, e, o);
        break;
    case ExpectKind::pc:
    case ExpectKind::exit_status:
        check_ending(m, e, o);
        break;
    }
    return m;
}

} // namespace vboard::scenario
