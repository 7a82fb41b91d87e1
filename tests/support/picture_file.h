// Pictures a test reads back (PNG, PGM), decoded to one grey byte a pixel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport
{

struct GreyPicture {
    int width = 0;
    int height = 0;
    int channels = 0; // as the file holds it: 1 for a grey picture
    std::vector<std::uint8_t> pixels;
};

// The picture in the bytes. When they hold none: nullopt, and the test fails with the reason.
std::optional<GreyPicture> decode_picture(std::string_view bytes);
std::optional<GreyPicture> load_picture(const std::string &path);

} // namespace testsupport
