// The front-panel model: one dispatch for every panel request, state kept as the panel
// hardware keeps it.
#include "models/panel.h"

#include "models/frame_hash.h"
#include "tobrin/byteorder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vboard
{

namespace
{

DeviceReply word_reply(std::uint16_t word, ReplyExtra extra)
{
    DeviceReply r = DeviceReply::ok();
    tobrin_put_le16(r.out.make(PANEL_WORD_SIZE), word);
    r.extra = std::move(extra);
    return r;
}

} // namespace

DeviceReply Panel::handle_ioctl(std::uint32_t request, std::span<const std::uint8_t> in,
                                unsigned long, BoardTime)
{
    // The argument bytes must be exactly what the request encodes, as a kernel copies them.
    if ((tobrin_ioc_dir(request) & TOBRIN_IOC_WRITE) && in.size() != tobrin_ioc_size(request)) {
        return DeviceReply::fail(EFAULT);
    }
    switch (request) {
    case LCD_CLEAR:
        bitmap_.fill(0);
        text_.clear();
        return DeviceReply::ok();
    case LCD_PUT_TEXT:
        return put_text(in);
    case LCD_CURSOR_ON:
        cursor_ = true;
        return DeviceReply::ok();
    case LCD_CURSOR_OFF:
        cursor_ = false;
        return DeviceReply::ok();
    case LCD_DRAW_BITMAP: {
        std::copy(in.begin(), in.end(), bitmap_.begin());
        DeviceReply r = DeviceReply::ok_with(BitmapDrawn{fnv1a64(bitmap_)});
        r.drew_picture = true;
        return r;
    }
    case HUHU_SET_LED:
        leds_ = in[0];
        return DeviceReply::ok_with(LedsSet{leds_});
    case DIPSW_READ:
        return word_reply(dip_, DipRead{dip_});
    case KEYPAD_PEEK_KEY:
        return peek_reply();
    case KEYPAD_TAKE_KEY:
        return key_reply(true);
    case KEYPAD_WAIT_KEY:
        if (keys_.empty()) {
            return DeviceReply::wait();
        }
        return key_reply(true);
    case KEYPAD_CLEAR: {
        const std::size_t cleared = keys_.size();
        keys_.clear();
        return DeviceReply::ok_with(KeysCleared{cleared});
    }
    case LEDTEST_BEGIN:
        led_test_ = true;
        return DeviceReply::ok();
    case LEDTEST_END:
        led_test_ = false;
        return DeviceReply::ok();
    case SEVENSEG_SET:
        return set_sevenseg(in);
    default:
        return DeviceReply::fail(ENOTTY);
    }
}

DeviceReply Panel::put_text(std::span<const std::uint8_t> in)
{
    const std::uint16_t length = tobrin_get_le16(in.data() + LCD_TEXT_OFF_LENGTH);
    const auto field = in.subspan(LCD_TEXT_OFF_TEXT, LCD_TEXT_TEXT_SIZE);
    const auto nul = std::find(field.begin(), field.end(), std::uint8_t{0});
    const std::size_t before_nul = static_cast<std::size_t>(nul - field.begin());
    // The text is what lies before the NUL, and no more than the length field says; a
    // field without a NUL is cut at the length or at the field's end.
    const std::size_t kept = std::min<std::size_t>(length, before_nul);
    text_.assign(reinterpret_cast<const char *>(field.data()), kept);

    return DeviceReply::ok_with(TextPut{text_, length, length != before_nul || nul == field.end()});
}

DeviceReply Panel::set_sevenseg(std::span<const std::uint8_t> in)
{
    // Bits 4-7 of the mask select no digit. A mask of a single digit shows the value's low
    // nibble there; any other mask puts nibble n on each selected digit n.
    const std::uint8_t mask = in[SEVENSEG_OFF_MASK] & 0x0F;
    const std::uint32_t value = tobrin_get_le32(in.data() + SEVENSEG_OFF_VALUE);
    const bool single = mask != 0 && (mask & (mask - 1)) == 0;
    for (std::size_t n = 0; n < DIGIT_COUNT; ++n) {
        if (mask & (1u << n)) {
            digits_[n] =
                static_cast<std::uint8_t>(single ? (value & 0x0F) : ((value >> (4 * n)) & 0x0F));
        }
    }
    return DeviceReply::ok_with(DigitsSet{digits_});
}

DeviceReply Panel::key_reply(bool take)
{
    if (take && !keys_.empty()) {
        const std::uint8_t code = keys_.front();
        keys_.pop_front();
        return word_reply(static_cast<std::uint16_t>(code << (8 * KEY_WORD_OFF_CODE)),
                          KeyGiven{code, keys_.size()});
    }
    return front_key_reply();
}

// The key at the front of the buffer, left there.
DeviceReply Panel::front_key_reply() const
{
    if (keys_.empty()) {
        return DeviceReply::fail(EAGAIN);
    }
    const std::uint8_t code = keys_.front();
    return word_reply(static_cast<std::uint16_t>(code << (8 * KEY_WORD_OFF_CODE)),
                      KeyGiven{code, keys_.size()});
}

// A peek that finds no key is "nothing yet".
DeviceReply Panel::peek_reply() const
{
    DeviceReply r = front_key_reply();
    r.not_yet = r.ret == -EAGAIN;
    return r;
}

std::span<const std::uint32_t> Panel::requests_answered_ahead() const
{
    static constexpr std::uint32_t requests[] = {KEYPAD_PEEK_KEY, DIPSW_READ};
    return requests;
}

std::optional<DeviceReply> Panel::answer_ahead(std::uint32_t request) const
{
    if (!is_open()) {
        return std::nullopt;
    }
    switch (request) {
    case KEYPAD_PEEK_KEY:
        return peek_reply();
    case DIPSW_READ:
        return word_reply(dip_, DipRead{dip_});
    default:
        return std::nullopt;
    }
}

bool Panel::press_key(std::uint8_t code)
{
    if (keys_.size() >= KEY_BUFFER_CAPACITY) {
        return false;
    }
    keys_.push_back(code);
    return true;
}

std::string lcd_text_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

} // namespace vboard
