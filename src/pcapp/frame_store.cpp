// PGM is written by hand (header and raw bytes); PNG through stb_image_write.
#include "frame_store.h"

#include <cerrno>
#include <cstdio>
#include <stb_image_write.h>

namespace pcapp
{

std::string board_folder_name(unsigned board, const std::string &peer_address)
{
    std::string name = "board-" + std::to_string(board) + "-";
    for (char c : peer_address)
        name += (c == ':' || c == '/' || c == '%') ? '-' : c;
    return name;
}

std::string frame_file_name(uint64_t frame, ImageFormat format)
{
    char number[32];
    std::snprintf(number, sizeof number, "%06llu", static_cast<unsigned long long>(frame));
    return std::string("frame-") + number + (format == ImageFormat::png ? ".png" : ".pgm");
}

namespace
{

int write_pgm(const std::string &path, std::span<const uint8_t> pixels, FrameSize size)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return -errno;
    int err = 0;
    if (std::fprintf(f, "P5\n%u %u\n255\n", unsigned{size.width}, unsigned{size.height}) < 0 ||
        std::fwrite(pixels.data(), 1, pixels.size(), f) != pixels.size())
        err = errno ? -errno : -EIO;
    if (std::fclose(f) != 0 && err == 0)
        err = errno ? -errno : -EIO;
    return err;
}

int write_png(const std::string &path, std::span<const uint8_t> pixels, FrameSize size)
{
    errno = 0;
    if (!stbi_write_png(path.c_str(), size.width, size.height, 1, pixels.data(), size.width))
        return errno ? -errno : -EIO;
    return 0;
}

} // namespace

int write_frame_file(const std::string &path, std::span<const uint8_t> pixels, FrameSize size,
                     ImageFormat format)
{
    if (pixels.size() != size.bytes())
        return -EINVAL;
    return format == ImageFormat::png ? write_png(path, pixels, size)
                                      : write_pgm(path, pixels, size);
}

} // namespace pcapp
