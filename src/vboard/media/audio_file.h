// Audio files for the codec: WAV in (any rate, mono or stereo, mixed to mono and resampled
// to the codec's rate) and WAV out (16-bit mono).
#pragma once

#include "base/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vboard
{

// The longest input accepted, in seconds of sound.
inline constexpr unsigned MAX_AUDIO_SECONDS = 600;

// Reads a sound file that libsndfile understands (WAV above all): channels are averaged
// to mono, the samples resampled by linear interpolation to rate, as 16-bit samples.
tobrin::base::Result<std::vector<std::int16_t>> read_wav_mono(const std::string &path,
                                                              unsigned rate);

// Writes 16-bit mono samples as a WAV file at rate.
tobrin::base::Result<void> write_wav_mono(const std::string &path,
                                          std::span<const std::int16_t> samples, unsigned rate);

} // namespace vboard
