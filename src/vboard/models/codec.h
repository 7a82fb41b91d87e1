// The audio codec device /dev/codec: recording from an input sound and playing back what
// was recorded, both running on the board clock between their start and stop commands.
#pragma once

#include "models/device_model.h"
#include "tobrin/codec.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vboard
{

struct CodecConfig {
    unsigned sample_rate = 8000; // samples a second, mono, 16-bit
    // What the microphone hears, at sample_rate; empty: a sine tone.
    std::vector<std::int16_t> input;
    double tone_hz = 440.0;
    std::int16_t tone_amplitude = 8000;
    // The codec memory holds this many seconds; recording goes on but keeps no more.
    unsigned max_record_seconds = 300;
};

class Codec : public DeviceModel
{
  public:
    // An empty string when config is usable, else a sentence saying what is wrong.
    static std::string validate(const CodecConfig &config);

    // Throws std::invalid_argument, with validate()'s sentence, for an unusable config.
    explicit Codec(CodecConfig config = {});

    const CodecConfig &config() const { return config_; }
    bool recording() const { return recording_; }
    bool playing() const { return playing_; }
    // Everything played so far, one play after the other (for the output WAV).
    const std::vector<std::int16_t> &played() const { return played_; }
    // Ends whatever runs at now, as if both stop commands came (the daemon's shutdown).
    void finish(BoardTime now);

  protected:
    DeviceReply handle_ioctl(std::uint32_t request, std::span<const std::uint8_t> in,
                             unsigned long arg, BoardTime now) override;
    void last_close(BoardTime now) override;

  private:
    std::size_t samples_between(BoardTime from, BoardTime to) const;
    std::int16_t input_sample(std::size_t index) const;
    std::size_t stop_recording(BoardTime now);
    std::size_t stop_playing(BoardTime now);

    CodecConfig config_;
    bool recording_ = false;
    bool playing_ = false;
    BoardTime record_started_ = 0;
    BoardTime play_started_ = 0;
    std::vector<std::int16_t> recorded_;
    std::vector<std::int16_t> playing_from_; // the recording that the running play plays
    std::vector<std::int16_t> played_;
};

} // namespace vboard
