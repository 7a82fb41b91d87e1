// WAV files: 16-bit mono round trip, stereo mixed to mono, resampling to the codec's rate,
// and clear errors for bad files and paths.
#include "bad_files.h"
#include "media/audio_file.h"
#include "process_runner.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <sndfile.h>

using testsupport::TempDir;

namespace
{

// The bytes of a well-formed WAV file: 100 samples at 8000 Hz.
std::string good_wav_bytes(const TempDir &dir)
{
    const std::string path = dir.file("good.wav");
    EXPECT_TRUE(vboard::write_wav_mono(path, std::vector<std::int16_t>(100, 5), 8000));
    return testsupport::read_file(path);
}

// Writes interleaved 16-bit frames with libsndfile itself, as another program would.
void write_pcm(const std::string &path, const std::vector<std::int16_t> &interleaved, int channels,
               int rate)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *sf = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    // libsndfile counts frames here, not single values: the 8 values of the stereo test at 2
    // channels are 4 frames. The length has to be a multiple of the channel count, since the
    // division drops a remainder.
    sf_writef_short(
        sf, interleaved.data(),
        static_cast<sf_count_t>(interleaved.size() / static_cast<std::size_t>(channels)));
    sf_close(sf);
}

// Steps of 97 carry the samples through the 16-bit range nearly twelve times in 8000 values, so
// both signs and large and small values are covered. The two extremes are added by hand, so the
// test doesn't depend on the sweep landing on them.
TEST(WavFile, MonoRoundTripKeepsEverySample)
{
    TempDir dir;
    std::vector<std::int16_t> samples;
    for (int i = 0; i < 8000; ++i) {
        samples.push_back(static_cast<std::int16_t>((i * 97) % 65536 - 32768));
    }
    samples.push_back(32767);
    samples.push_back(-32768);
    const std::string path = dir.file("out.wav");
    ASSERT_TRUE(vboard::write_wav_mono(path, samples, 8000));

    // libsndfile reads the header back directly, so a mistake shared by write_wav_mono and
    // read_wav_mono can't cancel itself out.
    SF_INFO info{};
    SNDFILE *sf = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.samplerate, 8000);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    sf_close(sf);

    // The asked rate equals the file's rate, so the samples must come back bit for bit, with no
    // tolerance.
    const auto back = vboard::read_wav_mono(path, 8000);
    ASSERT_TRUE(back) << back.message();
    EXPECT_EQ(back.value(), samples);
}

TEST(WavFile, EmptySoundRoundTrips)
{
    TempDir dir;
    const std::string path = dir.file("empty.wav");
    ASSERT_TRUE(vboard::write_wav_mono(path, {}, 8000));
    const auto back = vboard::read_wav_mono(path, 8000);
    ASSERT_TRUE(back) << back.message();
    EXPECT_TRUE(back.value().empty());
}

TEST(WavFile, StereoIsMixedToMono)
{
    TempDir dir;
    const std::string path = dir.file("stereo.wav");
    // Frame by frame the averages are (1000 + 3000) / 2 = 2000 and (-2000 + 2000) / 2 = 0. The
    // last two pairs sum to 65534 and -65536, which don't fit in 16 bits, so the mix passes only
    // if it adds in a wider type before halving.
    write_pcm(path, {1000, 3000, -2000, 2000, 32767, 32767, -32768, -32768}, 2, 8000);
    const auto mono = vboard::read_wav_mono(path, 8000);
    ASSERT_TRUE(mono) << mono.message();
    EXPECT_EQ(mono.value(), (std::vector<std::int16_t>{2000, 0, 32767, -32768}));
}

TEST(WavFile, OtherRatesAreResampledToTheCodecRate)
{
    TempDir dir;
    // One second of 440 Hz at 44100 Hz becomes one second at 8000 Hz with the same tone.
    std::vector<std::int16_t> tone;
    for (int i = 0; i < 44100; ++i) {
        tone.push_back(static_cast<std::int16_t>(
            std::lround(10000 * std::sin(2 * std::numbers::pi * 440 * i / 44100.0))));
    }
    const std::string path = dir.file("tone.wav");
    write_pcm(path, tone, 1, 44100);
    const auto out = vboard::read_wav_mono(path, 8000);
    ASSERT_TRUE(out) << out.message();
    ASSERT_EQ(out.value().size(), 8000u);
    // 37 output samples are 2.035 periods of the tone, so successive checks drift slowly through
    // the wave and meet its slopes as well as its peaks. The tolerance of 150 is 1.5 percent of
    // the amplitude.
    for (std::size_t i = 0; i < out.value().size(); i += 37) {
        const double want =
            10000 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 8000.0);
        EXPECT_NEAR(out.value()[i], want, 150) << "sample " << i;
    }
    // And up: 8000 Hz to 16000 Hz doubles the count, halfway samples in between.
    const std::string low = dir.file("low.wav");
    write_pcm(low, {0, 1000, 2000}, 1, 8000);
    const auto up = vboard::read_wav_mono(low, 16000);
    ASSERT_TRUE(up) << up.message();
    // Output sample k lies at input position k / 2: sample 1 falls at 0.5 and gives 500. Sample 5
    // falls at 2.5, past the last input, so the last value 2000 is held.
    EXPECT_EQ(up.value(), (std::vector<std::int16_t>{0, 500, 1000, 1500, 2000, 2000}));
}

TEST(WavFile, BadFilesGiveAnErrorNamingTheFile)
{
    TempDir dir;
    const std::string good = good_wav_bytes(dir);
    const std::vector<vboard_test::BadFile> files = {
        {"empty", ""},
        {"text", "not a sound file at all, just some words\n"},
        {"riff_header_only", good.substr(0, 12)},
        {"header_cut_in_fmt", good.substr(0, 30)},
        {"png_bytes", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
    };
    vboard_test::expect_errors_name_the_file(dir, files, ".wav", [](const std::string &path) {
        return vboard::read_wav_mono(path, 8000);
    });
    EXPECT_FALSE(vboard::read_wav_mono(dir.write("x.wav", good), 0)) << "rate 0";

    const auto unwritable =
        vboard::write_wav_mono(dir.file("no/such/dir.wav"), std::vector<std::int16_t>(3), 8000);
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.message(),
              dir.file("no/such/dir.wav") + ": cannot create the file: No such file or directory");
    EXPECT_FALSE(vboard::write_wav_mono(dir.file("r.wav"), std::vector<std::int16_t>(3), 0));
}

TEST(WavFile, DataCutShortIsReadAsFarAsItGoes)
{
    // A file whose data chunk ends early (a recording cut off) still gives the samples
    // that are there; libsndfile reports the shorter length.
    TempDir dir;
    const std::string good = good_wav_bytes(dir);
    const auto r =
        vboard::read_wav_mono(dir.write("cut.wav", good.substr(0, good.size() - 50)), 8000);
    ASSERT_TRUE(r) << r.message();
    EXPECT_EQ(r.value(), std::vector<std::int16_t>(75, 5));
}

} // namespace
