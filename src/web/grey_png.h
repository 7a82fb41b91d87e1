// PNG encoding of 8-bit grey pictures, for the pages' image endpoints.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tobrin::web
{

// The PNG file of a width x height picture, one byte a pixel, rows in order.
// Empty when the sizes do not match the pixels or the encoder fails.
std::string encode_grey_png(std::span<const std::uint8_t> pixels, int width, int height);

} // namespace tobrin::web
