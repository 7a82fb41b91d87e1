// PNG encoding through stb_image_write, kept private to this file.
#include "grey_png.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-declarations"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace tobrin::web
{

namespace
{

// Encodes a grey picture to PNG in memory: encode_grey_png passes its string to stb as the
// context, and append_bytes adds each piece the encoder delivers to it.
void append_bytes(void *context, void *data, int size)
{
    static_cast<std::string *>(context)->append(static_cast<const char *>(data),
                                                static_cast<std::size_t>(size));
}

} // namespace

std::string encode_grey_png(std::span<const std::uint8_t> pixels, int width, int height)
{
    // The sign tests are needed before the casts: as size_t, -2 times -3 wraps round to 6 and
    // would match six pixels.
    if (width <= 0 || height <= 0 ||
        pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return {};
    std::string png;
    // One channel, and a stride of width bytes: rows follow each other without padding.
    if (stbi_write_png_to_func(append_bytes, &png, width, height, 1, pixels.data(), width) == 0)
        return {};
    return png;
}

} // namespace tobrin::web
