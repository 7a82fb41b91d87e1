// The LCD's pictures as numbered PNG files: one file a drawn picture, through the one PNG
// writer of the host tools.
#include "lcd_frames.h"

#include "base/replacement_file.h"
#include "media/image_file.h"
#include "png/grey_png.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace vboard
{

using tobrin::base::Error;
using tobrin::base::Result;

Result<LcdFrames> LcdFrames::open(const std::string &folder)
{
    if (folder.empty())
        return Error{"no folder given"};
    std::error_code ec;
    if (std::filesystem::exists(folder, ec) && !std::filesystem::is_directory(folder, ec))
        return Error{folder + ": not a folder"};
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return Error{folder + ": cannot make the folder: " + ec.message()};
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return Error{folder + ": cannot write there: " + std::strerror(errno)};
    return LcdFrames(folder);
}

std::string LcdFrames::file_name(std::uint64_t n)
{
    char name[40];
    std::snprintf(name, sizeof name, "lcd-%06llu.png", static_cast<unsigned long long>(n));
    return name;
}

void LcdFrames::write(std::span<const std::uint8_t> bitmap)
{
    if (failed_)
        return;
    const std::string name = file_name(written_ + 1);
    const std::string path = folder_ + "/" + name;
    const GreyImage dots = lcd_grey_image(bitmap);
    const std::string png = tobrin::encode_grey_png(dots.pixels, dots.width, dots.height);
    int err = png.empty() ? -EIO : 0;
    if (err == 0)
        err = tobrin::base::replace_file(
            path, {reinterpret_cast<const std::uint8_t *>(png.data()), png.size()});
    if (err != 0) {
        failed_ = true;
        std::fprintf(stderr,
                     "vboard: --lcd-frames: cannot write %s (%s), no further pictures are "
                     "written, got %s\n",
                     name.c_str(), std::strerror(-err), folder_.c_str());
        return;
    }
    ++written_;
}

} // namespace vboard
