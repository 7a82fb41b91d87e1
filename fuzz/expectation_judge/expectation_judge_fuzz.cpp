// The judge of expectations on any expectation the parser can give (its numbers within the
// parser's ranges) and any observation: a measurement named for its kind, and a failure that
// says why. The files an expectation names are never found (the judge's refusal of them is
// part of what is judged).
#include "expectations.h"
#include "fault.h"
#include "fuzz_input.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace
{

using namespace vboard::scenario;

std::string text_of(fuzz::FuzzInput &in, std::size_t most)
{
    const auto bytes = in.take(in.byte() % (most + 1));
    return std::string(bytes.begin(), bytes.end());
}

Expectation expectation_of(fuzz::FuzzInput &in)
{
    Expectation e;
    e.kind = static_cast<ExpectKind>(in.byte() % EXPECT_KIND_COUNT);
    e.line = in.byte();
    e.text = text_of(in, 64);
    if (e.kind == ExpectKind::lcd_png || e.kind == ExpectKind::codec_played_wav)
        e.text = "no-such-folder/" + e.text;
    for (int n = in.byte() % 4; n > 0; --n)
        e.requests.push_back({"REQUEST", static_cast<std::uint32_t>(in.u16() << 16 | in.u16())});
    // Within the ranges the parser lets through: the judge's side of their contract.
    switch (e.kind) {
    case ExpectKind::leds:
    case ExpectKind::dip:
    case ExpectKind::exit_status:
        e.number = in.byte();
        break;
    case ExpectKind::codec_recorded_seconds:
    case ExpectKind::codec_played_seconds:
        e.number = static_cast<double>(in.u16()) / 64;
        break;
    default:
        e.number = in.u16();
    }
    e.flag = in.byte() & 1;
    e.share = static_cast<double>(in.byte() + 1) / 256;
    return e;
}

Observation observation_of(fuzz::FuzzInput &in)
{
    Observation o;
    o.state.leds = in.byte();
    o.state.dip = in.byte();
    for (auto &d : o.state.digits)
        d = in.byte();
    const auto lcd = in.take(o.state.lcd.size());
    std::memcpy(o.state.lcd.data(), lcd.data(), lcd.size());
    o.state.samples_recorded = in.u16();
    o.state.samples_played = in.u16();
    o.state.sample_rate = in.u16();
    for (int n = in.byte() % 8; n > 0; --n)
        o.state.played_tail.push_back(static_cast<std::int16_t>(in.u16()));
    o.state.frames_read = in.u16();
    for (int n = in.byte() % 4; n > 0; --n)
        o.trace.push_back({{"name", text_of(in, 16)}, {"req", text_of(in, 12)}});
    if (in.byte() & 1)
        o.pc = text_of(in, 16);
    if (in.byte() & 1)
        o.exit_status = in.byte();
    o.last_play_samples = o.state.played_tail.size();
    const auto console = in.rest();
    o.console.assign(console.begin(), console.end());
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::FuzzInput in(data, size);
    const Expectation e = expectation_of(in);
    const Observation o = observation_of(in);
    const Measurement m = check_expectation(e, o);
    if (m.name != expect_key(e.kind))
        fuzz::fault("a measurement named for another kind");
    if (!m.passed && m.message.empty())
        fuzz::fault("a failure that does not say why");
    return 0;
}
