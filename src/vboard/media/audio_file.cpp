// WAV files through libsndfile: any input mixed to mono and resampled to the codec's
// rate; output as 16-bit mono PCM.
#include "media/audio_file.h"

#include "base/input_file.h"
#include "base/replacement_file.h"
#include "base/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sndfile.h>
#include <unistd.h>
#include <vector>

namespace vboard
{

using tobrin::base::Error;
using tobrin::base::Result;
using tobrin::base::UniqueFd;

namespace
{

// Reads sound files into 16-bit mono samples at a wanted rate and writes such samples back as WAV.
// Reading takes float samples block by block, averages the channels and resamples the whole sound
// at the end. Writing lets libsndfile fill a MemoryFile through the callbacks of memory_io, and
// only the finished bytes go to disk. This limit holds for the rate asked for in both directions
// and for the rate of the input file.
constexpr unsigned MAX_RATE = 384000;

// A file in memory for libsndfile to write (and seek in).
struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    // May stand past the end of bytes after a seek: a read there gives 0 bytes, a write first
    // grows the vector.
    sf_count_t at = 0;
};

// The callbacks capture nothing, so they convert to the plain function pointers libsndfile wants;
// their state comes in as f, the MemoryFile given to sf_open_virtual.
SF_VIRTUAL_IO memory_io()
{
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void *f) {
        return static_cast<sf_count_t>(static_cast<MemoryFile *>(f)->bytes.size());
    };
    io.seek = [](sf_count_t offset, int whence, void *f) {
        auto &m = *static_cast<MemoryFile *>(f);
        const sf_count_t base = whence == SEEK_SET   ? 0
                                : whence == SEEK_CUR ? m.at
                                                     : static_cast<sf_count_t>(m.bytes.size());
        // A seek to before the start stops at 0.
        m.at = std::max<sf_count_t>(0, base + offset);
        return m.at;
    };
    io.read = [](void *to, sf_count_t count, void *f) {
        auto &m = *static_cast<MemoryFile *>(f);
        const auto size = static_cast<sf_count_t>(m.bytes.size());
        // What is left, at most count: with 10 bytes, at 8 and count 4 this gives 2.
        const sf_count_t n = std::clamp<sf_count_t>(size - m.at, 0, count);
        std::memcpy(to, m.bytes.data() + m.at, static_cast<std::size_t>(n));
        m.at += n;
        return n;
    };
    io.write = [](const void *from, sf_count_t count, void *f) {
        auto &m = *static_cast<MemoryFile *>(f);
        const auto end = static_cast<std::size_t>(m.at + count);
        // Grows only when the write passes the end, so going back to the header overwrites it and
        // keeps the sound data behind it.
        if (m.bytes.size() < end)
            m.bytes.resize(end);
        std::memcpy(m.bytes.data() + m.at, from, static_cast<std::size_t>(count));
        m.at += count;
        return count;
    };
    io.tell = [](void *f) { return static_cast<MemoryFile *>(f)->at; };
    return io;
}

// libsndfile gives 16-bit samples as s / 32768, so this brings them back exactly.
std::int16_t to_pcm16(double v)
{
    // 0.5 gives 16384 and -1.0 gives -32768; 1.0 would give 32768, one too many for 16 bits, and
    // is held at 32767.
    return static_cast<std::int16_t>(std::clamp(std::lround(v * 32768.0), -32768L, 32767L));
}

std::vector<std::int16_t> resample_linear(const std::vector<float> &in, unsigned from, unsigned to)
{
    if (from == to) {
        std::vector<std::int16_t> out(in.size());
        std::transform(in.begin(), in.end(), out.begin(),
                       [](float v) { return to_pcm16(static_cast<double>(v)); });
        return out;
    }
    // Multiplied in 64 bits before the division, which rounds down: 5 samples from 48000 to 16000
    // Hz give 1. Rounding down also keeps each position below inside the input.
    const std::size_t n =
        static_cast<std::size_t>(static_cast<std::uint64_t>(in.size()) * to / from);
    std::vector<std::int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Where output sample i falls in the input. From 8000 to 16000 Hz, sample 3 falls at 1.5:
        // j is 1, frac 0.5, and the result lies midway between in[1] and in[2].
        const double pos = static_cast<double>(i) * from / to;
        const auto j = static_cast<std::size_t>(pos);
        const double frac = pos - static_cast<double>(j);
        const double a = static_cast<double>(in[j]);
        // The last input sample has no successor, so it is held.
        const double b = j + 1 < in.size() ? static_cast<double>(in[j + 1]) : a;
        out[i] = to_pcm16(a + (b - a) * frac);
    }
    return out;
}

} // namespace

Result<std::vector<std::int16_t>> read_wav_mono(const std::string &path, unsigned rate)
{
    if (rate == 0 || rate > MAX_RATE) {
        return Error{path + ": the sample rate " + std::to_string(rate) + " is not between 1 and " +
                     std::to_string(MAX_RATE)};
    }
    // A regular file only (a FIFO or a device is refused before a byte is read); its length
    // is held to MAX_AUDIO_SECONDS below, from its header.
    auto fd = tobrin::base::open_input_file(path, std::numeric_limits<std::uint64_t>::max());
    if (!fd) {
        return Error{path + ": " + fd.message()};
    }
    SF_INFO info{};
    // The descriptor stays ours (libsndfile does not close it).
    SNDFILE *sf = sf_open_fd(fd->get(), SFM_READ, &info, SF_FALSE);
    if (sf == nullptr) {
        return Error{path + ": not a sound file that can be read (" + sf_strerror(nullptr) + ")"};
    }
    // sf has no owner that closes it by itself: each error return from here to the sf_close at the
    // end has to go through fail.
    auto fail = [&](const std::string &what) {
        sf_close(sf);
        return Error{path + ": " + what};
    };
    // Both values are divisors later on, the channels in the average and the rate in the
    // resampling, so neither may be 0.
    if (info.channels < 1 || info.samplerate < 1 ||
        static_cast<unsigned>(info.samplerate) > MAX_RATE) {
        return fail("the file has " + std::to_string(info.channels) + " channels at " +
                    std::to_string(info.samplerate) + " Hz, which cannot be used");
    }
    // In frames, not samples: 600 seconds at 48000 Hz are 28800000 frames, whatever the number of
    // channels.
    const auto max_frames = static_cast<sf_count_t>(MAX_AUDIO_SECONDS) * info.samplerate;
    if (info.frames > max_frames) {
        return fail("the sound is longer than " + std::to_string(MAX_AUDIO_SECONDS) + " seconds");
    }
    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<float> mono;
    std::vector<float> block(4096 * channels);
    for (;;) {
        const sf_count_t got = sf_readf_float(sf, block.data(), 4096);
        if (got <= 0) {
            break;
        }
        // The header's frame count is not relied on: the frames really decoded are counted too,
        // before they are added, so mono stays within the limit.
        if (static_cast<sf_count_t>(mono.size()) + got > max_frames) {
            return fail("the sound is longer than " + std::to_string(MAX_AUDIO_SECONDS) +
                        " seconds");
        }
        for (sf_count_t f = 0; f < got; ++f) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < channels; ++c) {
                // The channels are interleaved: in stereo, the second sample of frame 2 is at 2 *
                // 2 + 1 = 5.
                sum += block[static_cast<std::size_t>(f) * channels + c];
            }
            mono.push_back(sum / static_cast<float>(channels));
        }
    }
    // The loop ends in the same way at the end of the sound and on a decoding error, so the error
    // state is asked for here, before sf is closed.
    if (sf_error(sf) != SF_ERR_NO_ERROR) {
        return fail(std::string("the sound data cannot be read (") + sf_strerror(sf) + ")");
    }
    sf_close(sf);
    return resample_linear(mono, static_cast<unsigned>(info.samplerate), rate);
}

Result<void> write_wav_mono(const std::string &path, std::span<const std::int16_t> samples,
                            unsigned rate)
{
    if (rate == 0 || rate > MAX_RATE) {
        return Error{path + ": the sample rate " + std::to_string(rate) + " is not between 1 and " +
                     std::to_string(MAX_RATE)};
    }
    // Made in memory first (libsndfile seeks back to fill in the header, which a FIFO
    // cannot), then written under a temporary name and renamed into place whole: a symlink
    // planted at path is replaced, never followed.
    MemoryFile wav;
    SF_VIRTUAL_IO io = memory_io();
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *sf = sf_open_virtual(&io, SFM_WRITE, &info, &wav);
    if (sf == nullptr) {
        return Error{path + ": cannot write a WAV file (" + sf_strerror(nullptr) + ")"};
    }
    const auto want = static_cast<sf_count_t>(samples.size());
    // Without samples the write is left out and the result is a WAV file with no sound in it.
    const sf_count_t wrote = want > 0 ? sf_writef_short(sf, samples.data(), want) : 0;
    // The text has to be fetched before sf_close, which frees the handle. Closing also completes
    // the header, so its failure counts, and wav.bytes is used only after it.
    const std::string why = sf_strerror(sf);
    const int closed = sf_close(sf);
    if (wrote != want || closed != 0) {
        return Error{path + ": cannot write the WAV file (" + why + ")"};
    }
    tobrin::base::ReplacementFile file;
    int err = file.open(path);
    if (err != 0) {
        return Error{path + ": cannot create the file: " + tobrin::base::output_error_text(err)};
    }
    err = file.write_all(wav.bytes);
    // The commit comes only after all bytes are written; an error from either step ends in the
    // same message.
    if (err == 0) {
        err = file.commit();
    }
    if (err != 0) {
        return Error{path + ": cannot write the WAV file: " + tobrin::base::output_error_text(err)};
    }
    return {};
}

} // namespace vboard
