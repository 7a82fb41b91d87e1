// The codec's sound loader (libsndfile) on any file: refused with a sentence, or 16-bit mono
// samples at the rate asked for, no more than the longest input allowed.
#include "fuzz_input.h"
#include "media/audio_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::FuzzInput in(data, size);
    const unsigned rates[] = {8000, 11025, 16000, 22050, 44100, 48000};
    const unsigned rate = rates[in.byte() % 6];
    auto bytes = in.rest();
    // The loader takes a path: the bytes as an anonymous file, named through /proc.
    int fd = memfd_create("wav_loader", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (!bytes.empty() &&
        write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        close(fd);
        return 0;
    }
    auto samples = vboard::read_wav_mono("/proc/self/fd/" + std::to_string(fd), rate);
    close(fd);
    if (!samples) {
        if (samples.message().empty())
            std::abort(); // a refusal says why
        return 0;
    }
    if (samples->size() > uint64_t{vboard::MAX_AUDIO_SECONDS} * rate + 1) {
        std::fprintf(stderr, "wav_loader: %zu samples at %u Hz\n", samples->size(), rate);
        std::abort();
    }
    return 0;
}
