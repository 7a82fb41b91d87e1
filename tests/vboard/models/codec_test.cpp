// The codec model: its requests, recording as long as the board clock ran, playing back
// what was recorded, and the played sound written as a WAV file.
#include "media/audio_file.h"
#include "models/codec.h"
#include "process_runner.h"
#include "reply_bytes.h"

#include <cerrno>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <stdexcept>

using vboard::Codec;
using vboard::CodecConfig;
using vboard::SoundStopped;
using vboard_test::extra_of;
using vboard_test::has_no_extra;

namespace
{

// Board time counts microseconds, so at 8000 samples a second one sample lasts 125 of them.
constexpr vboard::BoardTime SECOND = 1000000;

// Checks for each request that no bytes come back and that the caller is not made to wait. Just
// the result is returned, so tests that need the details attached to a reply call ioctl
// themselves.
int call(Codec &codec, std::uint32_t request, vboard::BoardTime now)
{
    const vboard::DeviceReply r = codec.ioctl(request, {}, 0, now);
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(r.blocked);
    return r.ret;
}

// What the last finished recording holds, heard by playing it to its end from now.
std::vector<std::int16_t> recording_of(Codec &codec, vboard::BoardTime now)
{
    // The played sound piles up over all plays, so the old length marks where this one begins. The
    // call itself adds to it, and later length checks have to count that in.
    const std::size_t before = codec.played().size();
    call(codec, CODEC_PLAY_START, now);
    // 1000 seconds is longer than the 600 the codec memory may be set to, so the play reaches the
    // end of the recording. Callers must give later requests a time beyond this one, which is why
    // they go on at 2000 seconds.
    call(codec, CODEC_PLAY_STOP, now + 1000 * SECOND);
    return {codec.played().begin() + static_cast<std::ptrdiff_t>(before), codec.played().end()};
}

CodecConfig counting_input(std::size_t n)
{
    CodecConfig c;
    for (std::size_t i = 0; i < n; ++i) {
        // Counting from 1 makes a sample's value its position plus one and leaves 0 free to mean
        // silence. Values past 32767 wrap to negative ones, so the tests with 100000 samples
        // compare exact values within the first 8000.
        c.input.push_back(static_cast<std::int16_t>(i + 1));
    }
    return c;
}

TEST(CodecRequests, EveryRequestAndTheUnknownOnes)
{
    struct Case {
        const char *name;
        bool open;
        std::uint32_t request;
        int ret;
    };
    const Case cases[] = {
        {"rec_start", true, CODEC_REC_START, 0},
        {"rec_stop", true, CODEC_REC_STOP, 0},
        {"play_start", true, CODEC_PLAY_START, 0},
        {"play_stop", true, CODEC_PLAY_STOP, 0},
        {"unknown_number", true, tobrin_io(CODEC_IOC_TYPE, 0x02), -ENOTTY},
        {"panel_request", true, tobrin_io('x', 0x00), -ENOTTY},
        {"with_a_size", true, tobrin_iow(CODEC_IOC_TYPE, 0x10, 4), -ENOTTY},
        {"not_open", false, CODEC_REC_START, -EBADF},
    };
    for (const Case &c : cases) {
        // A new codec for each row keeps a recording or play begun by one request from affecting
        // the next.
        Codec codec;
        if (c.open) {
            codec.open(0);
        }
        EXPECT_EQ(call(codec, c.request, 0), c.ret) << c.name;
    }
    Codec codec;
    codec.open(0);
    const std::vector<std::uint8_t> data{1, 2};
    // Sound does not pass through read and write: on an open codec both give -EINVAL.
    EXPECT_EQ(codec.read(10, 0).ret, -EINVAL);
    EXPECT_EQ(codec.write(data, 0).ret, -EINVAL);
}

TEST(CodecConfigCheck, RejectsUnusableValues)
{
    struct Case {
        const char *name;
        unsigned rate;
        double tone;
        unsigned seconds;
        bool ok;
    };
    // Most limits are tried from both sides: 48000 and 48001 for the rate, 600 and 601 for the
    // seconds. A tone may reach half the sample rate at most, so 4001 Hz fails at 8000. A tone of
    // 0 is allowed and gives silence.
    const Case cases[] = {
        {"default", 8000, 440.0, 300, true},
        {"cd_rate", 44100, 1000.0, 60, true},
        {"silent_tone", 8000, 0.0, 300, true},
        {"rate_zero", 0, 440.0, 300, false},
        {"highest_rate", 48000, 440.0, 300, true},
        {"rate_too_high", 48001, 440.0, 300, false},
        {"longest_memory", 8000, 440.0, 600, true},
        {"tone_above_half_rate", 8000, 4001.0, 300, false},
        {"tone_nan", 8000, std::nan(""), 300, false},
        {"tone_negative", 8000, -1.0, 300, false},
        {"memory_too_long", 8000, 440.0, 601, false},
    };
    for (const Case &c : cases) {
        CodecConfig config;
        config.sample_rate = c.rate;
        config.tone_hz = c.tone;
        config.max_record_seconds = c.seconds;
        vboard_test::expect_config_verdict<Codec>(c.name, config, c.ok);
    }
}

TEST(CodecRecord, SamplesFollowTheBoardTimeBetweenStartAndStop)
{
    struct Case {
        vboard::BoardTime start, stop;
        unsigned rate;
        std::size_t samples;
    };
    // The count is elapsed time x rate / 1000000, rounded down: 125 microseconds at 8000 give
    // exactly 1 sample, 124 give 0.992 and so none. 400 seconds would be 3200000 samples, but the
    // memory ends at 2400000.
    const Case cases[] = {
        {0, SECOND, 8000, 8000},
        {5 * SECOND, 5 * SECOND + SECOND / 2, 8000, 4000},
        {SECOND, 3 * SECOND, 8000, 16000},
        {0, 0, 8000, 0},
        {0, 125, 8000, 1},
        {0, 124, 8000, 0},
        {0, SECOND, 16000, 16000},
        {0, 400 * SECOND, 8000, 300 * 8000}, // the codec memory is full after 300 s
    };
    for (const Case &c : cases) {
        CodecConfig config;
        config.sample_rate = c.rate;
        Codec codec(config);
        codec.open(0);
        call(codec, CODEC_REC_START, c.start);
        EXPECT_TRUE(codec.recording());
        // Sent directly and not through call, because the number of samples is in the details of
        // the reply.
        const vboard::DeviceReply r = codec.ioctl(CODEC_REC_STOP, {}, 0, c.stop);
        EXPECT_FALSE(codec.recording());
        EXPECT_EQ(extra_of<SoundStopped>(r).samples, c.samples) << c.start << " to " << c.stop;
    }
}

TEST(CodecRecord, TheBuiltInToneIsA440HzSine)
{
    Codec codec;
    codec.open(0);
    call(codec, CODEC_REC_START, 0);
    // A tenth of a second is 800 samples, or 44 full periods of the tone, so a slightly wrong
    // frequency has time to drift visibly.
    call(codec, CODEC_REC_STOP, SECOND / 10);
    const auto recorded = recording_of(codec, SECOND);
    ASSERT_EQ(recorded.size(), 800u);
    for (std::size_t i = 0; i < 800; ++i) {
        const double want =
            8000 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 8000);
        // Rounding to a whole number costs up to 0.5, and the extra 0.01 leaves room for
        // floating-point error. The formula also fixes the amplitude at 8000 and the phase at 0
        // for the first sample.
        ASSERT_NEAR(recorded[i], want, 0.51) << "sample " << i;
    }
}

TEST(CodecRecord, InputSoundIsTakenFromItsStartAndSilenceFollowsIt)
{
    Codec codec(counting_input(1000));
    codec.open(0);
    call(codec, CODEC_REC_START, 0);
    call(codec, CODEC_REC_STOP, SECOND / 4); // 2000 samples
    // The input has 1000 samples and the recording 2000, so index 999 is the last from the input
    // and 1000 the first of the silence. A repeated input would show 1 there.
    const auto first = recording_of(codec, SECOND);
    ASSERT_EQ(first.size(), 2000u);
    EXPECT_EQ(first[0], 1);
    EXPECT_EQ(first[999], 1000);
    EXPECT_EQ(first[1000], 0);
    EXPECT_EQ(first[1999], 0);

    // A new recording replaces the last one and starts the input again.
    call(codec, CODEC_REC_START, 2000 * SECOND);
    // 1000 microseconds are 8 samples. That they are 1 to 8 shows both that the input was rewound
    // and that nothing of the 2000 older samples is left.
    call(codec, CODEC_REC_STOP, 2000 * SECOND + 1000);
    EXPECT_EQ(recording_of(codec, 2001 * SECOND),
              (std::vector<std::int16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(CodecRecord, StartWhileRecordingIsIgnoredAndStopWithNothingRunningIsAccepted)
{
    Codec codec(counting_input(100000));
    codec.open(0);
    // Both stops are sent before anything has run. They succeed, but the reply carries no details,
    // so a listener does not see a sound of length 0.
    for (std::uint32_t stop : {CODEC_REC_STOP, CODEC_PLAY_STOP}) {
        const vboard::DeviceReply r = codec.ioctl(stop, {}, 0, 0);
        EXPECT_EQ(r.ret, 0);
        EXPECT_TRUE(has_no_extra(r)) << "nothing ran, nothing stopped";
    }
    EXPECT_TRUE(codec.played().empty());

    call(codec, CODEC_REC_START, 0);
    // Sent halfway through. Had it restarted the recording, the stop at one second would report
    // 4000 samples instead of 8000.
    const vboard::DeviceReply again = codec.ioctl(CODEC_REC_START, {}, 0, SECOND / 2);
    EXPECT_EQ(again.ret, 0);
    (void)extra_of<vboard::StartIgnored>(again);
    const vboard::DeviceReply stop = codec.ioctl(CODEC_REC_STOP, {}, 0, SECOND);
    EXPECT_EQ(extra_of<SoundStopped>(stop).samples, 8000u) << "timed from the first start";
    // The recording must survive this stop; the play at the end would otherwise find it empty or
    // of another length.
    const vboard::DeviceReply second = codec.ioctl(CODEC_REC_STOP, {}, 0, 2 * SECOND);
    EXPECT_EQ(second.ret, 0);
    EXPECT_TRUE(has_no_extra(second));
    EXPECT_EQ(recording_of(codec, 3 * SECOND).size(), 8000u) << "a second stop changes nothing";
}

TEST(CodecPlay, PlaysTheRecordingFromItsStartForAsLongAsItRuns)
{
    Codec codec(counting_input(100000));
    codec.open(0);
    call(codec, CODEC_REC_START, 0);
    call(codec, CODEC_REC_STOP, SECOND); // 8000 samples: 1 .. 8000

    const vboard::DeviceReply play = codec.ioctl(CODEC_PLAY_START, {}, 0, 2 * SECOND);
    // Tells how much there is to play at the start, not how much will be played; the stop below
    // comes after 2000 of the 8000.
    EXPECT_EQ(extra_of<vboard::PlayStarted>(play).available, 8000u);
    EXPECT_TRUE(codec.playing());
    // This start comes halfway to the stop. If it were obeyed, the stop would count 1000 samples
    // and not 2000.
    const vboard::DeviceReply again = codec.ioctl(CODEC_PLAY_START, {}, 0, 2 * SECOND + SECOND / 8);
    (void)extra_of<vboard::StartIgnored>(again);
    const vboard::DeviceReply stop = codec.ioctl(CODEC_PLAY_STOP, {}, 0, 2 * SECOND + SECOND / 4);
    EXPECT_EQ(extra_of<SoundStopped>(stop).samples, 2000u);
    EXPECT_FALSE(codec.playing());
    ASSERT_EQ(codec.played().size(), 2000u);
    EXPECT_EQ(codec.played().front(), 1);
    EXPECT_EQ(codec.played().back(), 2000);

    // A second play starts at the beginning again and stops at the recording's end.
    call(codec, CODEC_PLAY_START, 10 * SECOND);
    // Ten seconds would have room for 80000 samples, but the recording has 8000, and neither
    // silence nor a repeat is added after them.
    call(codec, CODEC_PLAY_STOP, 20 * SECOND);
    ASSERT_EQ(codec.played().size(), 2000u + 8000u);
    // Index 2000 is the first sample of the second play; had it resumed where the first one
    // stopped, it would be 2001.
    EXPECT_EQ(codec.played()[2000], 1);
    EXPECT_EQ(codec.played().back(), 8000);
}

TEST(CodecPlay, NothingRecordedPlaysNothing)
{
    Codec codec;
    codec.open(0);
    // Starting a play without a recording is no error; the reply just says that 0 samples are
    // available.
    EXPECT_EQ(extra_of<vboard::PlayStarted>(codec.ioctl(CODEC_PLAY_START, {}, 0, 0)).available, 0u);
    call(codec, CODEC_PLAY_STOP, SECOND);
    EXPECT_TRUE(codec.played().empty());
}

// The play starts while a second recording runs, so it gets the finished one of 8 samples. That
// second recording is stopped before the play is, and still the play keeps to the sound it began
// with.
TEST(CodecPlay, PlayingBesideRecordingPlaysTheRecordingFinishedLast)
{
    Codec codec(counting_input(100000));
    codec.open(0);
    call(codec, CODEC_REC_START, 0);
    call(codec, CODEC_REC_STOP, SECOND / 1000); // 8 samples
    call(codec, CODEC_REC_START, SECOND);
    call(codec, CODEC_PLAY_START, SECOND);
    EXPECT_TRUE(codec.recording());
    EXPECT_TRUE(codec.playing());
    // The choice-3 order: recording first.
    const vboard::DeviceReply rec = codec.ioctl(CODEC_REC_STOP, {}, 0, 2 * SECOND);
    call(codec, CODEC_PLAY_STOP, 2 * SECOND);
    EXPECT_EQ(extra_of<SoundStopped>(rec).samples, 8000u);
    // Both recordings begin with 1 to 8 because the input restarts, so it is the length that tells
    // them apart: 8 and not 8000.
    EXPECT_EQ(codec.played(), (std::vector<std::int16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(CodecPlay, LastCloseStopsWhatRuns)
{
    // Handles are counted: two opens need two closes, and the recording runs until the second. A
    // third close finds none open and gives -EBADF.
    Codec codec(counting_input(100000));
    codec.open(0);
    codec.open(0);
    call(codec, CODEC_REC_START, 0);
    codec.close(SECOND / 2);
    EXPECT_TRUE(codec.recording()) << "another handle is still open";
    codec.close(SECOND);
    EXPECT_FALSE(codec.recording());
    EXPECT_EQ(codec.close(SECOND).ret, -EBADF);

    codec.open(2 * SECOND);
    // The last close ended the recording like a normal stop at one second, so its 8000 samples are
    // kept and can be played after a new open.
    EXPECT_EQ(recording_of(codec, 2 * SECOND).size(), 8000u);
    call(codec, CODEC_PLAY_START, 2000 * SECOND);
    // Finishing ends a running play at the given time while the handle is still open. Half a
    // second adds 4000 samples to the 8000 from the play before.
    codec.finish(2000 * SECOND + SECOND / 2);
    EXPECT_FALSE(codec.playing());
    EXPECT_EQ(codec.played().size(), 8000u + 4000u);
}

TEST(CodecPlay, PlayedSoundRoundTripsThroughAWavFile)
{
    Codec codec;
    codec.open(0);
    call(codec, CODEC_REC_START, 0);
    call(codec, CODEC_REC_STOP, SECOND);
    call(codec, CODEC_PLAY_START, SECOND);
    call(codec, CODEC_PLAY_STOP, 2 * SECOND);
    ASSERT_EQ(codec.played().size(), 8000u);

    testsupport::TempDir dir;
    const std::string path = dir.file("played.wav");
    // The rate is given both for writing and for reading. The comparison below is exact, so the
    // file must keep each 16-bit sample unchanged.
    ASSERT_TRUE(vboard::write_wav_mono(path, codec.played(), codec.config().sample_rate));
    const auto back = vboard::read_wav_mono(path, codec.config().sample_rate);
    ASSERT_TRUE(back) << back.message();
    EXPECT_EQ(back.value(), codec.played());

    // And a WAV file as the codec's input is recorded as it is.
    CodecConfig config;
    // The input has exactly the 8000 samples that one second takes, so no silence is added and the
    // new recording can be compared with the whole played sound.
    config.input = back.value();
    Codec from_file(config);
    from_file.open(0);
    call(from_file, CODEC_REC_START, 0);
    call(from_file, CODEC_REC_STOP, SECOND);
    EXPECT_EQ(recording_of(from_file, SECOND), codec.played());
}

} // namespace
