// Grey pictures from image files (PGM, PNG and the other formats stb_image reads), their
// fitting to a camera frame size, and the LCD picture written as a PNG.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vboard
{

// An 8-bit grey picture: rows one after the other, width bytes each.
struct GreyImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// The largest picture side accepted from a file.
inline constexpr std::uint32_t MAX_IMAGE_SIDE = 8192;

// The most bytes a picture may take once decoded (width x height x channels x bytes a
// sample), checked from its header before it is decoded: decoding takes two to three times
// this at its peak. An 8192x8192 8-bit grey picture fits; the same in 16 bits does not.
inline constexpr std::uint64_t MAX_IMAGE_DECODED_BYTES = 64u * 1024u * 1024u;

// Loads an image file as 8-bit grey: PGM (P5 binary and P2 text), PNG, and the other
// formats of stb_image. Colour is turned into grey (luma); alpha is dropped.
tobrin::base::Result<GreyImage> load_grey_image(const std::string &path);

// The same from bytes already in memory; name is used in messages.
tobrin::base::Result<GreyImage> decode_grey_image(std::span<const std::uint8_t> bytes,
                                                  const std::string &name);

// Fits a picture to width x height: a picture of exactly that size is returned byte for
// byte; any other is scaled with nearest neighbour to fill the whole frame (the aspect
// ratio is not kept). An empty picture gives a black frame.
GreyImage fit_grey_image(const GreyImage &image, std::uint32_t width, std::uint32_t height);

// The LCD bitmap (128 x 128 dots, 2 bits a dot, little-endian words of 8 dots) as grey
// bytes: level 0 white (255), 1 light (170), 2 dark (85), 3 black (0).
GreyImage lcd_grey_image(std::span<const std::uint8_t> bitmap);

// Writes the LCD bitmap as an 8-bit grey PNG, each dot scale x scale pixels (1 to 16).
tobrin::base::Result<void> write_lcd_png(const std::string &path,
                                         std::span<const std::uint8_t> bitmap, int scale = 1);

// Writes any grey picture as a PNG.
tobrin::base::Result<void> write_grey_png(const std::string &path, const GreyImage &image);

} // namespace vboard
