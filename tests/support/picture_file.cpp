// Picture decoding through Debian's stb library.
#include "picture_file.h"

#include "process_runner.h"

#include <gtest/gtest.h>
#include <stb_image.h>

namespace testsupport
{

// Lets stb_image decode from memory, copies the pixels into a vector and frees the library's
// buffer. load_picture takes the same path with a file's bytes, so a missing file arrives empty
// and fails as undecodable.
std::optional<GreyPicture> decode_picture(std::string_view bytes)
{
    GreyPicture picture;
    // The final 1 asks for grey output, while channels receives the file's own count: an RGB
    // picture reports 3 yet yields one byte a pixel.
    unsigned char *pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc *>(bytes.data()),
                                                  static_cast<int>(bytes.size()), &picture.width,
                                                  &picture.height, &picture.channels, 1);
    if (pixels == nullptr) {
        ADD_FAILURE() << "not a picture: " << stbi_failure_reason();
        return std::nullopt;
    }
    picture.pixels.assign(pixels, pixels + static_cast<std::size_t>(picture.width) *
                                               static_cast<std::size_t>(picture.height));
    stbi_image_free(pixels);
    return picture;
}

std::optional<GreyPicture> load_picture(const std::string &path)
{
    return decode_picture(read_file(path));
}

} // namespace testsupport
