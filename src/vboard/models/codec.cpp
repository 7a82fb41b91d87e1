// The codec model: recording keeps as many samples as board time passed between start and
// stop; playing plays the last finished recording for as long as it runs.
#include "models/codec.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace vboard
{

namespace
{

// Models recording and playing as two independent runs, each held as little more than a flag and a
// start time until it is stopped. Samples are worked out only at the stop: the board time elapsed
// becomes a sample count, and that many are generated into recorded_, or copied from playing_from_
// onto the end of played_. The stop commands, the last close and finish() all go through the same
// two stop functions, so a run ends alike whichever comes first.
constexpr std::uint64_t MICROS_PER_SECOND = 1000000;
// Everything played is kept for the output file, up to this much sound.
constexpr std::uint64_t MAX_PLAYED_SECONDS = 1200;
constexpr unsigned MIN_RATE = 1000;
constexpr unsigned MAX_RATE = 48000;
constexpr unsigned MAX_RECORD_SECONDS = 600;

} // namespace

std::string Codec::validate(const CodecConfig &config)
{
    if (config.sample_rate < MIN_RATE || config.sample_rate > MAX_RATE) {
        return "the sample rate " + std::to_string(config.sample_rate) + " Hz is not between " +
               std::to_string(MIN_RATE) + " and " + std::to_string(MAX_RATE);
    }
    // NaN compares false with both bounds, so only the finiteness test catches it. At 8000 Hz the
    // highest tone accepted is 4000 Hz.
    if (!std::isfinite(config.tone_hz) || config.tone_hz < 0.0 ||
        config.tone_hz > static_cast<double>(config.sample_rate) / 2) {
        return "the tone of " + std::to_string(config.tone_hz) +
               " Hz is not between 0 and half the sample rate";
    }
    if (config.max_record_seconds > MAX_RECORD_SECONDS) {
        return "a recording of " + std::to_string(config.max_record_seconds) +
               " s is longer than the " + std::to_string(MAX_RECORD_SECONDS) +
               " s the codec can hold";
    }
    return {};
}

Codec::Codec(CodecConfig config) : config_(std::move(config))
{
    // Checks the member, because the parameter has already been moved from.
    if (const std::string why = validate(config_); !why.empty()) {
        throw std::invalid_argument(why);
    }
}

void Codec::last_close(BoardTime now)
{
    finish(now); // the driver's release stops the hardware
}

std::size_t Codec::samples_between(BoardTime from, BoardTime to) const
{
    // Capping the time before multiplying keeps the product small: 600 s at 48000 Hz gives
    // 2.88e13, well within 64 bits. The division rounds down, so 1,600 us at 8000 Hz is 12
    // samples, not 12.8.
    const std::uint64_t cap = std::uint64_t{config_.max_record_seconds} * MICROS_PER_SECOND;
    const std::uint64_t elapsed = to > from ? std::min<std::uint64_t>(to - from, cap) : 0;
    return static_cast<std::size_t>(elapsed * config_.sample_rate / MICROS_PER_SECOND);
}

std::int16_t Codec::input_sample(std::size_t index) const
{
    // Index 0 is the start of the recording, so each recording hears the input from its beginning,
    // then silence once the input is used up.
    if (!config_.input.empty()) {
        return index < config_.input.size() ? config_.input[index] : std::int16_t{0};
    }
    const double phase = 2.0 * std::numbers::pi * config_.tone_hz * static_cast<double>(index) /
                         static_cast<double>(config_.sample_rate);
    return static_cast<std::int16_t>(std::lround(config_.tone_amplitude * std::sin(phase)));
}

std::size_t Codec::stop_recording(BoardTime now)
{
    if (!recording_) {
        return 0;
    }
    const std::size_t n = samples_between(record_started_, now);
    // The previous recording is replaced only here, so it stays playable while a new one runs.
    recorded_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        recorded_[i] = input_sample(i);
    }
    recording_ = false;
    return n;
}

std::size_t Codec::stop_playing(BoardTime now)
{
    if (!playing_) {
        return 0;
    }
    const std::size_t limit = static_cast<std::size_t>(MAX_PLAYED_SECONDS * config_.sample_rate);
    // playing_ stays set after the recording has run out, so a late stop is held to the
    // recording's length.
    std::size_t n = std::min(samples_between(play_started_, now), playing_from_.size());
    // The inner min keeps the unsigned subtraction from wrapping. At 8000 Hz the limit is
    // 9,600,000 samples; with 9,599,000 kept, a play of 4,000 adds and returns 1,000.
    n = std::min(n, limit - std::min(limit, played_.size()));
    played_.insert(played_.end(), playing_from_.begin(),
                   playing_from_.begin() + static_cast<std::ptrdiff_t>(n));
    playing_from_.clear();
    playing_ = false;
    return n;
}

void Codec::finish(BoardTime now)
{
    // Each stop does nothing when its run is not active, so finishing twice adds no sound.
    stop_recording(now);
    stop_playing(now);
}

DeviceReply Codec::handle_ioctl(std::uint32_t request, std::span<const std::uint8_t>, unsigned long,
                                BoardTime now)
{
    switch (request) {
    case CODEC_REC_START:
        // A start while recording changes nothing: the running recording goes on.
        if (recording_) {
            return DeviceReply::ok_with(StartIgnored{});
        }
        recording_ = true;
        record_started_ = now;
        return DeviceReply::ok();
    case CODEC_REC_STOP:
        return recording_ ? DeviceReply::ok_with(SoundStopped{stop_recording(now)})
                          : DeviceReply::ok();
    case CODEC_PLAY_START:
        if (playing_) {
            return DeviceReply::ok_with(StartIgnored{});
        }
        // Playing may run beside recording; it plays the recording finished last.
        playing_ = true;
        play_started_ = now;
        // A copy, so a recording that stops during this play can overwrite recorded_ without
        // changing what is played.
        playing_from_ = recorded_;
        return DeviceReply::ok_with(PlayStarted{playing_from_.size()});
    case CODEC_PLAY_STOP:
        return playing_ ? DeviceReply::ok_with(SoundStopped{stop_playing(now)}) : DeviceReply::ok();
    default:
        return DeviceReply::fail(ENOTTY);
    }
}

} // namespace vboard
