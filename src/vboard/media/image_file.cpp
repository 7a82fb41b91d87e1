// Image files to grey pictures and back: PGM and PPM parsed here, other formats through
// stb_image, PNG written through the common grey PNG writer.
#include "media/image_file.h"

#include "base/input_file.h"
#include "base/replacement_file.h"
#include "base/unique_fd.h"
#include "png/grey_png.h"
#include "tobrin/panel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

// Decodes image files to grey pictures, fits them to a size, and writes grey pictures and LCD
// bitmaps as PNG. decode_grey_image chooses by the first two bytes: P2, P3, P5 and P6 go to
// NetpbmReader, other data to stb_image. Both ways check the sides and the decoded size from the
// header before the pixels are decoded. A GreyImage holds one byte per pixel, row by row, and the
// functions that take one check that the count fits its sides. This define has to come before
// stb_image.h, which takes its own limit from it.
#define STBI_MAX_DIMENSIONS 8192
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
// stb_image copies zero bytes from a null buffer on some broken PNGs (memcpy(0, p, 0): no
// access, but a null argument that UndefinedBehaviorSanitizer stops on); its own functions
// are spared that one check, nothing else.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("nonnull-attribute"))), apply_to = function)
#endif
#include <stb_image.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif

namespace vboard
{

using tobrin::base::Error;
using tobrin::base::Result;
using tobrin::base::UniqueFd;

namespace
{

// The limit is written twice, as a macro for stb_image and as a constant for the checks here;
// changing only one of them stops the build.
static_assert(STBI_MAX_DIMENSIONS == MAX_IMAGE_SIDE);

// No image file of ours comes near this; a bigger file is refused before it is read.
constexpr off_t MAX_IMAGE_FILE_BYTES = 256 * 1024 * 1024;

Error error_at(const std::string &name, const std::string &what)
{
    return Error{name + ": " + what};
}

// Refuses a picture whose decoded samples would pass MAX_IMAGE_DECODED_BYTES.
std::optional<Error> check_decoded_size(const std::string &name, std::uint32_t width,
                                        std::uint32_t height, int channels, int sample_bytes)
{
    // Worked out in 64 bits from the first factor on. A 640x480 picture with 3 channels of 2 bytes
    // takes 1843200 bytes.
    const std::uint64_t bytes = std::uint64_t{width} * height *
                                static_cast<std::uint64_t>(channels) *
                                static_cast<std::uint64_t>(sample_bytes);
    if (bytes <= MAX_IMAGE_DECODED_BYTES) {
        return std::nullopt;
    }
    return error_at(name, "the image " + std::to_string(width) + "x" + std::to_string(height) +
                              " (" + std::to_string(channels) +
                              (channels == 1 ? " channel, " : " channels, ") +
                              std::to_string(8 * sample_bytes) + "-bit) takes " +
                              std::to_string(bytes) + " bytes to decode, more than the limit of " +
                              std::to_string(MAX_IMAGE_DECODED_BYTES));
}

Result<std::vector<std::uint8_t>> read_file_bytes(const std::string &path)
{
    auto bytes = tobrin::base::read_input_file(path, MAX_IMAGE_FILE_BYTES);
    if (!bytes) {
        return error_at(path, bytes.message());
    }
    return std::move(bytes).value();
}

// The file replaces what is at path whole, never following a symlink planted there.
Result<void> write_file_bytes(const std::string &path, std::span<const std::uint8_t> bytes)
{
    tobrin::base::ReplacementFile file;
    if (const int err = file.open(path); err != 0) {
        return error_at(path, "cannot create the file: " + tobrin::base::output_error_text(err));
    }
    int err = file.write_all(bytes);
    // Only a file written to the end is committed; after a failed write the error is returned
    // without it.
    if (err == 0) {
        err = file.commit();
    }
    if (err != 0) {
        return error_at(path, "cannot write the file: " + tobrin::base::output_error_text(err));
    }
    return {};
}

// A reader of netpbm files: PGM (grey, "P2" text or "P5" binary) and PPM (colour, "P3" text
// or "P6" binary, turned into grey by luma as stb_image does), samples after a text header of
// width, height and the largest sample value; 16-bit samples (a largest value above 255) are
// big-endian. stb_image is not used for PPM: its 16-bit path writes past its buffer.
class NetpbmReader
{
  public:
    // Reads bytes[1] at once, so the caller has to make sure of two bytes, as decode_grey_image
    // does. The bytes and the name are not copied: both must outlive the reader.
    NetpbmReader(std::span<const std::uint8_t> bytes, const std::string &name)
        : bytes_(bytes), name_(name), colour_(bytes[1] == '3' || bytes[1] == '6'),
          kind_(colour_ ? "PPM" : "PGM")
    {
    }

    Result<GreyImage> read()
    {
        const bool text = bytes_[1] == '2' || bytes_[1] == '3';
        const std::size_t channels = colour_ ? 3 : 1;
        // Past the two bytes that name the format.
        pos_ = 2;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t maxval = 0;
        if (!number(width) || !number(height) || !number(maxval)) {
            return bad("the " + kind_ + " header is incomplete or not numeric");
        }
        if (width == 0 || height == 0 || width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE) {
            return bad("the " + kind_ + " size " + std::to_string(width) + "x" +
                       std::to_string(height) + " is not between 1x1 and " +
                       std::to_string(MAX_IMAGE_SIDE) + "x" + std::to_string(MAX_IMAGE_SIDE));
        }
        if (maxval == 0 || maxval > 65535) {
            return bad("the " + kind_ + " maximum value " + std::to_string(maxval) +
                       " is not between 1 and 65535");
        }
        // From a largest value of 256 on, a binary sample takes two bytes. For a text file this
        // counts only in the size check below, since its samples are read as numbers.
        const std::size_t sample_bytes = maxval > 255 ? 2 : 1;
        if (auto too_large = check_decoded_size(name_, width, height, static_cast<int>(channels),
                                                static_cast<int>(sample_bytes))) {
            return *too_large;
        }
        GreyImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height)};
        const std::size_t samples = image.pixels.size() * channels;
        if (!text) {
            // One white-space byte ends the header of a binary file.
            if (pos_ >= bytes_.size() || !is_space(bytes_[pos_])) {
                return bad("the " + kind_ + " header does not end in white space");
            }
            // Exactly one byte, without number's skipping of white space: the next byte is already
            // a sample, and one of value 10 or 32 would be taken for a newline or a space.
            ++pos_;
            // pos_ is at most the size here, so the subtraction cannot wrap. This one test covers
            // all the binary reads below; the length of text samples is not known beforehand, so
            // they are checked one by one.
            if (bytes_.size() - pos_ < samples * sample_bytes) {
                return bad("the " + kind_ + " data ends before " + std::to_string(samples) +
                           " samples");
            }
        }
        for (std::uint8_t &pixel : image.pixels) {
            std::uint32_t rgb[3] = {0, 0, 0};
            for (std::size_t c = 0; c < channels; ++c) {
                std::uint32_t v = 0;
                if (text) {
                    if (!number(v)) {
                        return bad("the " + kind_ + " data ends before " + std::to_string(samples) +
                                   " samples");
                    }
                } else if (sample_bytes == 2) {
                    // The high byte comes first: the bytes 1 and 44 give 300.
                    v = (std::uint32_t{bytes_[pos_]} << 8) | bytes_[pos_ + 1];
                    pos_ += 2;
                } else {
                    v = bytes_[pos_++];
                }
                // Without this, a sample above maxval would scale to more than 255 and be cut to a
                // wrong grey when stored in a byte.
                if (v > maxval) {
                    return bad("a " + kind_ + " sample " + std::to_string(v) +
                               " is above the maximum value " + std::to_string(maxval));
                }
                // Scales to 0..255, rounding to nearest by adding half the divisor: 50 of 100
                // gives (12750 + 50) / 100 = 128. Even 65535 * 255 fits in 32 bits.
                rgb[c] = (v * 255 + maxval / 2) / maxval;
            }
            // The weights add up to 256, so the shift by 8 keeps white at 255; pure red gives 255
            // * 77 >> 8 = 76. A grey file has its one sample in rgb[0].
            pixel = static_cast<std::uint8_t>(
                colour_ ? (rgb[0] * 77 + rgb[1] * 150 + rgb[2] * 29) >> 8 : rgb[0]);
        }
        return image;
    }

  private:
    static bool is_space(std::uint8_t c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }

    // A comment runs up to its newline, which the next turn skips as white space, so spaces and
    // comments may follow each other in any order.
    void skip_space_and_comments()
    {
        while (pos_ < bytes_.size()) {
            if (is_space(bytes_[pos_])) {
                ++pos_;
            } else if (bytes_[pos_] == '#') {
                while (pos_ < bytes_.size() && bytes_[pos_] != '\n') {
                    ++pos_;
                }
            } else {
                break;
            }
        }
    }

    // Reads one decimal number and leaves pos_ on the first byte after its digits. False means
    // that no digit was found or that the value passes 32 bits; in the second case out is left as
    // it was.
    bool number(std::uint32_t &out)
    {
        skip_space_and_comments();
        std::uint64_t v = 0;
        std::size_t digits = 0;
        while (pos_ < bytes_.size() && bytes_[pos_] >= '0' && bytes_[pos_] <= '9') {
            v = v * 10 + (bytes_[pos_] - '0');
            // Tested after each digit, so v is at most 32 bits wide before the next multiplication
            // and cannot overflow its 64 bits.
            if (v > 0xFFFFFFFFull) {
                return false;
            }
            ++pos_;
            ++digits;
        }
        out = static_cast<std::uint32_t>(v);
        return digits > 0;
    }

    Error bad(const std::string &what) const { return error_at(name_, what); }

    std::span<const std::uint8_t> bytes_;
    const std::string &name_;
    // Has to stay declared before kind_: members are initialised in the order of declaration, and
    // kind_ is chosen by colour_.
    const bool colour_;
    const std::string kind_;
    // Index of the next byte not yet read, shared by the header, the text samples and the binary
    // samples.
    std::size_t pos_ = 0;
};

} // namespace

Result<GreyImage> decode_grey_image(std::span<const std::uint8_t> bytes, const std::string &name)
{
    // The length is tested first, since shorter data has no second byte to look at.
    if (bytes.size() >= 2 && bytes[0] == 'P' &&
        (bytes[1] == '2' || bytes[1] == '3' || bytes[1] == '5' || bytes[1] == '6')) {
        return NetpbmReader(bytes, name).read();
    }
    // stb_image takes the length as an int, so a larger one would not survive the cast below.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
        return error_at(name, "the image data is too large");
    }
    int w = 0;
    int h = 0;
    int channels = 0;
    const int len = static_cast<int>(bytes.size());
    // Reads the header only, which lets the sides and the decoded size be refused before stb_image
    // allocates the picture.
    if (!stbi_info_from_memory(bytes.data(), len, &w, &h, &channels)) {
        return error_at(name, std::string("not an image file that can be read (") +
                                  stbi_failure_reason() + ")");
    }
    if (w <= 0 || h <= 0 || static_cast<std::uint32_t>(w) > MAX_IMAGE_SIDE ||
        static_cast<std::uint32_t>(h) > MAX_IMAGE_SIDE) {
        return error_at(name, "the image size " + std::to_string(w) + "x" + std::to_string(h) +
                                  " is not between 1x1 and " + std::to_string(MAX_IMAGE_SIDE) +
                                  "x" + std::to_string(MAX_IMAGE_SIDE));
    }
    // A 16-bit file counts double: stb_image decodes it at full depth before it reduces the
    // samples to 8 bits.
    const int sample_bytes = stbi_is_16_bit_from_memory(bytes.data(), len) ? 2 : 1;
    if (auto too_large =
            check_decoded_size(name, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                               channels, sample_bytes)) {
        return *too_large;
    }
    // The last argument asks for one grey channel, whatever the file has; channels still receives
    // the file's own count.
    stbi_uc *data = stbi_load_from_memory(bytes.data(), len, &w, &h, &channels, 1);
    if (data == nullptr) {
        return error_at(name,
                        std::string("the image cannot be decoded (") + stbi_failure_reason() + ")");
    }
    GreyImage image{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
    // Copied because the buffer belongs to stb_image and has to go back through stbi_image_free.
    image.pixels.assign(data, data + std::size_t{image.width} * image.height);
    stbi_image_free(data);
    return image;
}

Result<GreyImage> load_grey_image(const std::string &path)
{
    auto bytes = read_file_bytes(path);
    if (!bytes) {
        // Passed on as it is: read_file_bytes has already put the path in front.
        return Error{bytes.message()};
    }
    return decode_grey_image(bytes.value(), path);
}

// Takes the nearest source pixel without blending. Width and height are scaled separately, so a
// picture of another shape is stretched, not cropped or given borders.
GreyImage fit_grey_image(const GreyImage &image, std::uint32_t width, std::uint32_t height)
{
    GreyImage out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height, 0)};
    // A picture without pixels, or with a count that does not fit its sides, gives a black picture
    // of the size asked for instead of an error.
    const bool complete = image.pixels.size() == std::size_t{image.width} * image.height;
    if (!complete || image.width == 0 || image.height == 0) {
        return out;
    }
    if (image.width == width && image.height == height) {
        out.pixels = image.pixels;
        return out;
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        // Rounds down, so the row stays below image.height: from 4 rows to 8, row 5 takes 5 * 4 /
        // 8 = 2. A height of 0 does not reach the division, because the loop does not run.
        const std::size_t sy = std::uint64_t{y} * image.height / height;
        for (std::uint32_t x = 0; x < width; ++x) {
            // The same for columns: from 100 to 40, column 39 takes 3900 / 40 = 97.
            const std::size_t sx = std::uint64_t{x} * image.width / width;
            out.pixels[std::size_t{y} * width + x] = image.pixels[sy * image.width + sx];
        }
    }
    return out;
}

GreyImage lcd_grey_image(std::span<const std::uint8_t> bitmap)
{
    // Indexed by the dot's level: 0 is white and 3 is black, in equal steps of 85.
    static constexpr std::uint8_t GREY[4] = {255, 170, 85, 0};
    // A bitmap of another size gives a default picture and no message, so a caller that wants to
    // report it has to check the size first, as write_lcd_png does.
    if (bitmap.size() != LCD_BITMAP_SIZE) {
        return {};
    }
    GreyImage image{LCD_WIDTH, LCD_HEIGHT,
                    std::vector<std::uint8_t>(std::size_t{LCD_WIDTH} * LCD_HEIGHT)};
    for (std::uint32_t y = 0; y < LCD_HEIGHT; ++y) {
        for (std::uint32_t x = 0; x < LCD_WIDTH; ++x) {
            image.pixels[std::size_t{y} * LCD_WIDTH + x] = GREY[lcd_dot_level(bitmap.data(), x, y)];
        }
    }
    return image;
}

Result<void> write_grey_png(const std::string &path, const GreyImage &image)
{
    // The encoder gets the pixels and the sides separately, so they have to agree before it is
    // called.
    if (image.width == 0 || image.height == 0 || image.width > MAX_IMAGE_SIDE ||
        image.height > MAX_IMAGE_SIDE ||
        image.pixels.size() != std::size_t{image.width} * image.height) {
        return Error{path + ": no picture to write (size " + std::to_string(image.width) + "x" +
                     std::to_string(image.height) + ")"};
    }
    const std::string png = tobrin::encode_grey_png(image.pixels, image.width, image.height);
    // An empty result is how a failure of the encoder shows here; it must not replace the file at
    // path.
    if (png.empty()) {
        return Error{path + ": the PNG could not be encoded"};
    }
    // The PNG bytes are viewed in place, not copied; png lives until the write is done.
    return write_file_bytes(path, {reinterpret_cast<const std::uint8_t *>(png.data()), png.size()});
}

Result<void> write_lcd_png(const std::string &path, std::span<const std::uint8_t> bitmap, int scale)
{
    if (bitmap.size() != LCD_BITMAP_SIZE) {
        return Error{path + ": the LCD bitmap has " + std::to_string(bitmap.size()) +
                     " bytes, not " + std::to_string(LCD_BITMAP_SIZE)};
    }
    // Checked while still signed: a negative scale would become a huge number in the cast below.
    if (scale < 1 || scale > 16) {
        return Error{path + ": the scale " + std::to_string(scale) + " is not between 1 and 16"};
    }
    const GreyImage dots = lcd_grey_image(bitmap);
    const auto s = static_cast<std::uint32_t>(scale);
    GreyImage big{dots.width * s, dots.height * s, {}};
    big.pixels.resize(std::size_t{big.width} * big.height);
    for (std::uint32_t y = 0; y < big.height; ++y) {
        for (std::uint32_t x = 0; x < big.width; ++x) {
            // Each dot becomes a square of s by s pixels: at scale 3, columns 0 to 2 show dot 0
            // and column 7 shows dot 7 / 3 = 2.
            big.pixels[std::size_t{y} * big.width + x] =
                dots.pixels[std::size_t{y / s} * dots.width + x / s];
        }
    }
    // The enlarged sides are held to MAX_IMAGE_SIDE there.
    return write_grey_png(path, big);
}

} // namespace vboard
