// What the front panel page shows of the virtual board, and the actions it can take.
#pragma once

#include "console_log.h"
#include "tobrin/panel.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vboard::panel_web
{

using LcdBitmap = std::array<std::uint8_t, LCD_BITMAP_SIZE>;

// The picture of each grey level, 0 (no ink) to 3 (darkest), in the PNG and on the page.
inline constexpr std::array<std::uint8_t, 4> LCD_GREY = {224, 160, 96, 32};

struct CameraView {
    bool open = false;
    bool started = false;
    unsigned width = 0;
    unsigned height = 0;
    std::uint64_t frames = 0; // frames handed out to the program
};

struct CodecView {
    bool recording = false;
    bool playing = false;
};

// The program's link to its PC: its last connection to the PC App's port, as the shim
// reported it to the board.
struct PcLinkView {
    bool connected = false;   // the program has connected (the board cannot see a close)
    std::string asked;        // the address it asked for, "127.0.0.1:20000"
    std::string to;           // where it went (the run's own PC App, or the same)
    double since_seconds = 0; // board time of the connection
    std::uint64_t frames = 0; // camera frames the program read since, each one sent by vemo
};

// A copy of the board's visible state, taken on the board's own thread.
struct FrontPanelState {
    LcdBitmap lcd{}; // as the last bitmap command left it; zero after a clear
    bool cursor = false;
    std::string text;                          // the last text command's bytes, as sent
    std::array<int, 4> digits{-1, -1, -1, -1}; // 0 to 15 per digit, -1 never set
    std::uint8_t leds = 0;                     // bit n: LED n lit
    std::uint8_t dip = 0;                      // bit n: switch n on
    unsigned keys_waiting = 0;                 // keys in the key buffer
    bool led_test = false;                     // between the LED test's begin and end commands
    bool real_board = false; // a real board's mirror (vboard mirror): the page only watches
    CameraView camera;
    CodecView codec;
    PcLinkView pc;
    ConsoleView console; // the program's console (vboard run --panel); empty without one
};

// 128 x 128 bytes, one LCD_GREY value a dot, rows from the top.
std::vector<std::uint8_t> lcd_grey_pixels(const LcdBitmap &lcd);

// The JSON form served by GET /api/state and sent with every event, as one line. The LCD
// text is written as the trace writes it: each byte one Latin-1 character. The console is the
// program's own text, most often UTF-8: a byte that is not (or a character cut at the start
// of the kept window) shows as U+FFFD.
std::string to_json_text(const FrontPanelState &state);

// Actions from the page or the JSON API. They are called on a server thread: the board
// hands them to its own loop and publishes the state that results.
class PanelActions
{
  public:
    virtual ~PanelActions() = default;
    // A key press: the code goes into the key buffer.
    virtual void press_key(std::uint8_t code) = 0;
    // The switches whose bits are set in mask take the matching bits of value.
    virtual void set_dip(std::uint8_t value, std::uint8_t mask) = 0;
    // A line for the program's standard input (without its line end); false when the
    // program's input has ended or the board has no console.
    virtual bool send_line(const std::string &line) = 0;
};

} // namespace vboard::panel_web
