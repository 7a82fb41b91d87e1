// The front-panel device /dev/lcd: LCD picture, cursor and text, seven-segment digits,
// LED bank, DIP switches and the keypad's key buffer.
#pragma once

#include "models/device_model.h"
#include "tobrin/panel.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace vboard
{

class Panel : public DeviceModel
{
  public:
    // Keys waiting beyond this many are dropped.
    static constexpr std::size_t KEY_BUFFER_CAPACITY = 16;
    // The keypad is a 4 x 4 matrix: codes 0x00 to 0x0F. A press without a code is key 0.
    static constexpr std::uint8_t KEY_COUNT = 16;
    // The key word carries an 8-bit code, so scripts may press any code up to this.
    static constexpr std::uint8_t MAX_KEY_CODE = 0xFF;
    static constexpr std::uint8_t DEFAULT_KEY_CODE = 0x00;
    // The value of a seven-segment digit that was never set.
    static constexpr std::uint8_t DIGIT_BLANK = 0xFF;
    static constexpr std::size_t DIGIT_COUNT = 4;

    using Bitmap = std::array<std::uint8_t, LCD_BITMAP_SIZE>;
    using Digits = std::array<std::uint8_t, DIGIT_COUNT>;

    // Board events from the daemon.
    // Queues a key; false when the buffer is full and the key was dropped.
    bool press_key(std::uint8_t code = DEFAULT_KEY_CODE);
    void set_dip_switches(std::uint8_t pattern) { dip_ = pattern; }

    // What the front panel shows.
    const Bitmap &lcd_bitmap() const { return bitmap_; }
    bool cursor_on() const { return cursor_; }
    const std::string &lcd_text() const { return text_; } // raw bytes as the program sent them
    // Digit n (0 to 3): 0 to 15, or DIGIT_BLANK.
    const Digits &digits() const { return digits_; }
    std::uint8_t leds() const { return leds_; }
    std::uint8_t dip_switches() const { return dip_; }
    std::size_t keys_waiting() const { return keys_.size(); }
    bool led_test_active() const { return led_test_; }

    // A key poll (peek) and a read of the switches answer ahead.
    std::span<const std::uint32_t> requests_answered_ahead() const override;
    std::optional<DeviceReply> answer_ahead(std::uint32_t request) const override;

  protected:
    DeviceReply handle_ioctl(std::uint32_t request, std::span<const std::uint8_t> in,
                             unsigned long arg, BoardTime now) override;

  private:
    DeviceReply put_text(std::span<const std::uint8_t> in);
    DeviceReply set_sevenseg(std::span<const std::uint8_t> in);
    DeviceReply key_reply(bool take);
    DeviceReply front_key_reply() const;
    DeviceReply peek_reply() const;

    Bitmap bitmap_{};
    bool cursor_ = false;
    std::string text_;
    Digits digits_{DIGIT_BLANK, DIGIT_BLANK, DIGIT_BLANK, DIGIT_BLANK};
    std::uint8_t leds_ = 0;
    std::uint8_t dip_ = 0;
    std::deque<std::uint8_t> keys_;
    bool led_test_ = false;
};

static_assert(std::tuple_size_v<decltype(DigitsSet::digits)> == Panel::DIGIT_COUNT);

// The LCD text as UTF-8, each byte taken as one Latin-1 character: every byte the program
// sent shows as itself, and the text can be written as JSON. The trace and the front panel
// both show the text so.
std::string lcd_text_utf8(std::string_view bytes);

} // namespace vboard
