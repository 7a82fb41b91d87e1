// The LCD bitmap decoded for pictures, and the JSON form of the front panel state.
#include "panel_state.h"

#include "models/panel.h"

#include <nlohmann/json.hpp>

namespace vboard::panel_web
{

std::vector<std::uint8_t> lcd_grey_pixels(const LcdBitmap &lcd)
{
    std::vector<std::uint8_t> pixels(LCD_WIDTH * LCD_HEIGHT);
    for (unsigned y = 0; y < LCD_HEIGHT; ++y)
        for (unsigned x = 0; x < LCD_WIDTH; ++x)
            pixels[y * LCD_WIDTH + x] = LCD_GREY[lcd_dot_level(lcd.data(), x, y)];
    return pixels;
}

namespace
{

std::string base64_encode(const std::uint8_t *data, std::size_t size)
{
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out((size + 2) / 3 * 4, '=');
    char *o = out.data();
    for (std::size_t i = 0; i < size; i += 3, o += 4) {
        const std::uint32_t b0 = data[i];
        const std::uint32_t b1 = i + 1 < size ? data[i + 1] : 0u;
        const std::uint32_t b2 = i + 2 < size ? data[i + 2] : 0u;
        const std::uint32_t group = (b0 << 16) | (b1 << 8) | b2;
        o[0] = alphabet[(group >> 18) & 63];
        o[1] = alphabet[(group >> 12) & 63];
        if (i + 1 < size)
            o[2] = alphabet[(group >> 6) & 63];
        if (i + 2 < size)
            o[3] = alphabet[group & 63];
    }
    return out;
}

// Every field but the bitmap.
nlohmann::json fields_of(const FrontPanelState &state)
{
    nlohmann::json digits = nlohmann::json::array();
    for (int d : state.digits)
        digits.push_back(d < 0 ? nlohmann::json(nullptr) : nlohmann::json(d));
    return {
        {"lcd",
         {{"width", LCD_WIDTH},
          {"height", LCD_HEIGHT},
          {"cursor", state.cursor},
          {"text", lcd_text_utf8(state.text)}}},
        {"digits", digits},
        {"leds", state.leds},
        {"dip", state.dip},
        {"keys_waiting", state.keys_waiting},
        {"led_test", state.led_test},
        {"real_board", state.real_board},
        {"camera",
         {{"open", state.camera.open},
          {"started", state.camera.started},
          {"width", state.camera.width},
          {"height", state.camera.height},
          {"frames", state.camera.frames}}},
        {"codec", {{"recording", state.codec.recording}, {"playing", state.codec.playing}}},
        {"pc", !state.pc.connected ? nlohmann::json(nullptr)
                                   : nlohmann::json{{"asked", state.pc.asked},
                                                    {"to", state.pc.to},
                                                    {"since", state.pc.since_seconds},
                                                    {"frames", state.pc.frames}}},
        {"console",
         {{"text", state.console.text},
          {"bytes", state.console.bytes},
          {"input", state.console.input}}},
    };
}

} // namespace

std::string to_json_text(const FrontPanelState &state)
{
    // The bitmap is most of the text: it goes in after the dump instead of through the
    // JSON library, which would copy and scan its 5464 characters twice more. The key can
    // only stand once as written: inside a string value its quotes would be escaped.
    nlohmann::json j = fields_of(state);
    j["lcd"]["bitmap"] = "";
    std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    static constexpr std::string_view BITMAP_KEY = "\"bitmap\":\"";
    const auto at = text.find(BITMAP_KEY);
    text.insert(at + BITMAP_KEY.size(), base64_encode(state.lcd.data(), state.lcd.size()));
    return text;
}

} // namespace vboard::panel_web
