// PNG files of 8-bit grey pictures: every PNG the host tools write (saved frames, the LCD
// picture, the pages' images) is encoded here.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tobrin
{

// The PNG file of a width x height picture, one byte a pixel, rows in order: 8-bit grey,
// written for speed (zlib level 1, no row filters). Empty when the sizes do not match the
// pixels or the encoder fails.
std::string encode_grey_png(std::span<const std::uint8_t> pixels, unsigned width, unsigned height);

} // namespace tobrin
