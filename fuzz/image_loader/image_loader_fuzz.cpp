// The camera's image loader on any bytes: refused with a sentence, or a grey picture whose
// pixels are exactly width x height within the size limit, which then fits any frame size.
#include "fuzz_input.h"
#include "media/image_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::FuzzInput in(data, size);
    const uint32_t width = in.byte() % 64, height = in.byte() % 64;
    auto image = vboard::decode_grey_image(in.rest(), "fuzz input");
    if (!image) {
        if (image.message().empty())
            std::abort(); // a refusal says why
        return 0;
    }
    if (uint64_t{image->width} * image->height != image->pixels.size() ||
        image->pixels.size() > vboard::MAX_IMAGE_DECODED_BYTES) {
        std::fprintf(stderr, "image_loader: %ux%u with %zu pixels\n", image->width, image->height,
                     image->pixels.size());
        std::abort();
    }
    auto fitted = vboard::fit_grey_image(*image, width, height);
    if (fitted.width != width || fitted.height != height ||
        fitted.pixels.size() != size_t{width} * height)
        std::abort();
    return 0;
}
