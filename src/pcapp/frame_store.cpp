// PGM is written by hand (header and raw bytes in one write); PNG through the common grey PNG
// writer.
#include "frame_store.h"

#include "base/replacement_file.h"
#include "png/grey_png.h"

#include <cerrno>
#include <cstdio>
#include <functional>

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

// Calls `taken` once: when told to, or at the latest on the way out.
class PixelsTaken
{
  public:
    explicit PixelsTaken(const std::function<void()> &taken) : taken_(taken) {}
    ~PixelsTaken() { (*this)(); }
    PixelsTaken(const PixelsTaken &) = delete;
    PixelsTaken &operator=(const PixelsTaken &) = delete;
    void operator()()
    {
        if (!told_ && taken_)
            taken_();
        told_ = true;
    }

  private:
    const std::function<void()> &taken_;
    bool told_ = false;
};

// Opens the file's temporary: by path, or by name in a folder opened once.
using OpenFile = std::function<int(tobrin::base::ReplacementFile &)>;

// Each file is written under a temporary name and renamed into place: a symlink planted at a
// frame's path is replaced, never followed, and no half-written frame is ever seen.
int write_pgm(const OpenFile &open, std::span<const uint8_t> pixels, FrameSize size,
              PixelsTaken &taken)
{
    char header[32];
    int n = std::snprintf(header, sizeof header, "P5\n%u %u\n255\n", unsigned{size.width},
                          unsigned{size.height});
    tobrin::base::ReplacementFile file;
    int err = open(file);
    if (err == 0) // header and pixels in one write
        err = file.write_all({reinterpret_cast<const uint8_t *>(header), static_cast<size_t>(n)},
                             pixels);
    taken();
    if (err == 0)
        err = file.commit();
    return err;
}

int write_png(const OpenFile &open, std::span<const uint8_t> pixels, FrameSize size,
              PixelsTaken &taken)
{
    const std::string png = tobrin::encode_grey_png(pixels, size.width, size.height);
    taken();
    if (png.empty())
        return -EIO;
    tobrin::base::ReplacementFile file;
    int err = open(file);
    if (err == 0)
        err = file.write_all(png);
    if (err == 0)
        err = file.commit();
    return err;
}

int write_frame(const OpenFile &open, std::span<const uint8_t> pixels, FrameSize size,
                ImageFormat format, const std::function<void()> &taken)
{
    PixelsTaken told(taken);
    if (pixels.size() != size.bytes())
        return -EINVAL;
    return format == ImageFormat::png ? write_png(open, pixels, size, told)
                                      : write_pgm(open, pixels, size, told);
}

} // namespace

int write_frame_file(const std::string &path, std::span<const uint8_t> pixels, FrameSize size,
                     ImageFormat format, const std::function<void()> &taken)
{
    return write_frame([&](tobrin::base::ReplacementFile &f) { return f.open(path); }, pixels, size,
                       format, taken);
}

int write_frame_file(const tobrin::base::OutputFolder &folder, const std::string &name,
                     std::span<const uint8_t> pixels, FrameSize size, ImageFormat format,
                     const std::function<void()> &taken)
{
    return write_frame([&](tobrin::base::ReplacementFile &f) { return f.open(folder, name); },
                       pixels, size, format, taken);
}

} // namespace pcapp
