// The options of the codec: what it records, and where what it played goes.
#include "media/audio_file.h"
#include "run_settings.h"

#include <CLI/CLI.hpp>

namespace vboard
{

using tobrin::base::without_prefix;

void add_codec_options(CLI::App &run, CodecSettings &s)
{
    add_area_options(
        run, {{"--codec-in", "FILE", &s.in, "What the codec records (WAV); default a tone"},
              {"--codec-out", "FILE", &s.out, "Write what the codec played (WAV) at exit"}});
}

Result<void> apply_codec(const CodecSettings &s, BoardConfig &c)
{
    if (!s.in.empty()) {
        // The codec's sample rate is passed to the reader, so it must be settled in c before this
        // call. Without --codec-in the input is left as it was.
        auto sound = read_wav_mono(s.in, c.codec.sample_rate);
        if (!sound)
            return option_error("--codec-in", without_prefix(sound.message(), s.in), s.in);
        c.codec.input = std::move(sound).value();
    }
    // This runs even when no option was given, so a bad config from elsewhere is caught too.
    std::string why = Codec::validate(c.codec);
    if (!why.empty())
        return Error{"codec: " + why};
    return {};
}

Result<void> check_codec_output(const CodecSettings &s)
{
    return check_output_file("--codec-out", s.out);
}

Result<void> write_codec_output(const CodecSettings &s, const Board &board)
{
    if (s.out.empty())
        return {};
    // The rate comes from the board's own codec config, not from the options, so the file is
    // labelled with the rate that codec was set to.
    auto r = write_wav_mono(s.out, board.codec().played(), board.codec().config().sample_rate);
    if (!r)
        return option_error("--codec-out", without_prefix(r.message(), s.out), s.out);
    return {};
}

} // namespace vboard
