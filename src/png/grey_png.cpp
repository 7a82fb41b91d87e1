// PNG encoding through libpng into memory; the callers write the bytes where they belong.
#include "grey_png.h"

#include <png.h>

namespace tobrin
{

namespace
{

// What the write callback appends to. libpng reports errors by longjmp, so nothing here
// may need a destructor on the way out: the string lives in the caller's frame.
struct PngSink {
    std::string *out;
};

void append_bytes(png_structp png, png_bytep data, png_size_t size)
{
    auto *sink = static_cast<PngSink *>(png_get_io_ptr(png));
    bool full = false;
    try {
        sink->out->append(reinterpret_cast<const char *>(data), size);
    } catch (...) {
        full = true;
    }
    if (full)
        png_error(png, "out of memory");
}

void flush_nothing(png_structp) {}

// Errors end the encoding quietly; the caller sees an empty result.
[[noreturn]] void fail_quietly(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void warn_nothing(png_structp, png_const_charp) {}

// The encoding itself, in a frame without objects to destroy, where libpng may longjmp.
bool encode_rows(png_structp png, png_infop info, PngSink *sink, const std::uint8_t *pixels,
                 unsigned width, unsigned height)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, sink, append_bytes, flush_nothing);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    for (unsigned y = 0; y < height; ++y)
        png_write_row(png, pixels + std::size_t{y} * width);
    png_write_end(png, nullptr);
    return true;
}

} // namespace

std::string encode_grey_png(std::span<const std::uint8_t> pixels, unsigned width, unsigned height)
{
    if (width == 0 || height == 0 || pixels.size() != std::size_t{width} * height)
        return {};
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fail_quietly, warn_nothing);
    if (!png)
        return {};
    png_infop info = png_create_info_struct(png);
    std::string out;
    // Pictures rarely encode to more than their raw size: reserving it saves regrowing.
    out.reserve(pixels.size() + 1024);
    PngSink sink{&out};
    const bool ok = info && encode_rows(png, info, &sink, pixels.data(), width, height);
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (!ok)
        return {};
    return out;
}

} // namespace tobrin
