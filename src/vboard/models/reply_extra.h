// What a device model tells about one operation beyond its result: a few decoded values
// (the digits shown, a frame's number and hash, the text put on the LCD), one record per
// kind of operation. The model fills in the record that fits; the trace alone decides how
// each is written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace vboard
{

// The panel.

// LCD_DRAW_BITMAP: the hash of the new picture.
struct BitmapDrawn {
    std::uint64_t hash = 0;
};

// LCD_PUT_TEXT: the bytes kept as the LCD text, the record's length field, and whether
// that field and the NUL disagree.
struct TextPut {
    std::string text;
    std::uint16_t length = 0;
    bool length_mismatch = false;
};

// HUHU_SET_LED: the LED pattern now lit.
struct LedsSet {
    std::uint8_t leds = 0;
};

// DIPSW_READ: the switches read.
struct DipRead {
    std::uint8_t dip = 0;
};

// A key poll step or wait that gave a key: its code and the keys still waiting.
struct KeyGiven {
    std::uint8_t code = 0;
    std::size_t waiting = 0;
};

// KEYPAD_CLEAR: the keys thrown away.
struct KeysCleared {
    std::size_t discarded = 0;
};

// SEVENSEG_SET: the four digits after the request, digit 0 first, each 0 to 15 or
// Panel::DIGIT_BLANK.
struct DigitsSet {
    std::array<std::uint8_t, 4> digits{};
};

// The camera.

// CCM_START: the frame size reported.
struct CameraStarted {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint32_t frame_size = 0;
};

// CCM_GET_STATUS: the status answered; with a new frame, its number, and its hash when
// frames are hashed.
struct StatusPolled {
    std::uint8_t status = 0;
    std::optional<std::uint64_t> frame;
    std::optional<std::uint64_t> hash;
};

// A frame read: the frame, where the piece began, and whether it ended the frame.
struct FramePiece {
    std::uint64_t frame = 0;
    std::size_t offset = 0;
    bool complete = false;
};

// The codec.

// A start while that start already runs: nothing changes.
struct StartIgnored {
};

// CODEC_PLAY_START: the samples the play has to give.
struct PlayStarted {
    std::size_t available = 0;
};

// A stop of what ran: the samples recorded or played.
struct SoundStopped {
    std::size_t samples = 0;
};

using ReplyExtra = std::variant<std::monostate, BitmapDrawn, TextPut, LedsSet, DipRead, KeyGiven,
                                KeysCleared, DigitsSet, CameraStarted, StatusPolled, FramePiece,
                                StartIgnored, PlayStarted, SoundStopped>;

} // namespace vboard
