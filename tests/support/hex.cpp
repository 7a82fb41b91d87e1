// Hex text of bytes and requests.
#include "hex.h"

#include <cstdio>

namespace testsupport
{

// Builds the text two digits a byte, high half first, so 0x0a gives "0a"; request numbers go
// through snprintf at a fixed width.
std::string hex(std::span<const std::uint8_t> bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size());
    for (std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string request_hex(std::uint32_t request)
{
    // Ten characters and the ending null fit.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", request);
    return text;
}

} // namespace testsupport
