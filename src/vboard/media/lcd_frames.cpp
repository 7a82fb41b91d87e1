// The LCD's pictures as numbered PNG files, one file a distinct picture, through the one PNG
// writer of the host tools, and their index.
#include "lcd_frames.h"

#include "base/replacement_file.h"
#include "media/image_file.h"
#include "png/grey_png.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace vboard
{

using tobrin::base::Error;
using tobrin::base::Result;

// Nothing is changed on disk until the name is known to be free or already a folder. The returned
// object owns the index descriptor, which write_index_line rewrites in place for the whole run.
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
    // Adding and removing files in a folder needs write and search permission on it, so both are
    // asked for before the index is touched.
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return Error{folder + ": cannot write there: " + std::strerror(errno)};
    // The index of this run, new: an old one (or a symlink planted there) is removed first,
    // and the new one never follows a symlink.
    const std::string index = folder + "/" + INDEX_NAME;
    if (::unlink(index.c_str()) != 0 && errno != ENOENT)
        return Error{folder + ": cannot replace " + INDEX_NAME + ": " + std::strerror(errno)};
    tobrin::base::UniqueFd fd(
        ::open(index.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd)
        return Error{folder + ": cannot write " + INDEX_NAME + ": " + std::strerror(errno)};
    return LcdFrames(folder, std::move(fd));
}

// The number is padded to six digits but never cut: 7 gives lcd-000007.png and 1000000 gives
// lcd-1000000.png. Even a 20-digit number fits the buffer.
std::string LcdFrames::file_name(std::uint64_t n)
{
    char name[40];
    std::snprintf(name, sizeof name, "lcd-%06llu.png", static_cast<unsigned long long>(n));
    return name;
}

// For the bitmaps A, A, B: draw 1 writes file 1, draw 2 only changes its line to last_draw 2 and
// repeats 1, and draw 3 writes file 2 with first_draw 3. Only the last bitmap is compared, so a
// later A gets a new file again.
void LcdFrames::write(std::span<const std::uint8_t> bitmap, std::uint64_t us)
{
    if (failed_)
        return;
    ++draws_;
    // Without the written_ test an empty first bitmap would equal the still empty last_ and count
    // as a repeat of no file.
    const bool repeat =
        written_ > 0 && std::equal(bitmap.begin(), bitmap.end(), last_.begin(), last_.end());
    if (!repeat) {
        // written_ rises only after the file is in place, so until then the new picture's number
        // is written_ + 1.
        if (int err = write_picture(bitmap); err != 0)
            return fail(file_name(written_ + 1), err);
        ++written_;
        last_.assign(bitmap.begin(), bitmap.end());
        // A new picture's line starts at the end of the index; repeats leave line_at_ alone and so
        // overwrite that same line.
        line_at_ = ::lseek(index_.get(), 0, SEEK_END);
        first_draw_ = draws_;
        first_us_ = us;
    }
    last_us_ = us;
    if (int err = write_index_line(); err != 0)
        fail(INDEX_NAME, err);
}

int LcdFrames::write_picture(std::span<const std::uint8_t> bitmap)
{
    const std::string path = folder_ + "/" + file_name(written_ + 1);
    const GreyImage dots = lcd_grey_image(bitmap);
    const std::string png = tobrin::encode_grey_png(dots.pixels, dots.width, dots.height);
    if (png.empty())
        return -EIO;
    return tobrin::base::replace_file(
        path, {reinterpret_cast<const std::uint8_t *>(png.data()), png.size()});
}

// The last picture's line, written over its old text: the index is whole after every draw.
int LcdFrames::write_index_line()
{
    // A negative offset is the failed lseek in write, whose errno is still the last one set.
    if (line_at_ < 0)
        return -errno;
    char line[200];
    const int n = std::snprintf(
        line, sizeof line,
        "{\"file\":\"%s\",\"first_draw\":%llu,\"last_draw\":%llu,\"repeats\":%llu,"
        "\"first_us\":%llu,\"last_us\":%llu}\n",
        file_name(written_).c_str(), static_cast<unsigned long long>(first_draw_),
        static_cast<unsigned long long>(draws_),
        static_cast<unsigned long long>(draws_ - first_draw_),
        static_cast<unsigned long long>(first_us_), static_cast<unsigned long long>(last_us_));
    // A line that did not fit is refused whole, so the index never gets a cut JSON object.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof line)
        return -EOVERFLOW;
    const ssize_t put = ::pwrite(index_.get(), line, static_cast<std::size_t>(n), line_at_);
    if (put != n)
        return put < 0 ? -errno : -EIO;
    // Cuts off what the old text had beyond the new end, should the new line be shorter.
    return ::ftruncate(index_.get(), line_at_ + n) == 0 ? 0 : -errno;
}

// Once failed_ is set, write returns at once, so this message appears a single time and the draw
// count stands still.
void LcdFrames::fail(const std::string &name, int err)
{
    failed_ = true;
    std::fprintf(stderr,
                 "vboard: --lcd-frames: cannot write %s (%s), no further pictures are "
                 "written, got %s\n",
                 name.c_str(), tobrin::base::output_error_text(err).c_str(), folder_.c_str());
}

} // namespace vboard
