// The PC App's command line on any words: options to run with, or an exit status and a
// message (help on --help), never an exception or a crash; what is accepted is in range.
#include "fault.h"
#include "fuzz_input.h"
#include "options.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    auto parsed = pcapp::parse_options(fuzz::FuzzInput(data, size).words());
    if (!parsed.options) {
        if (parsed.message.empty())
            fuzz::fault("refused without a message");
        return 0;
    }
    const auto &o = *parsed.options;
    if (o.boards < 1 || o.boards > 512 || o.sizes.empty() || !(o.timeout_s > 0))
        std::abort();
    for (auto s : o.sizes)
        if (s.bytes() == 0 || s.bytes() > 76800)
            std::abort();
    if (o.sizes.size() > 1 && !o.frames)
        std::abort(); // a list of sizes needs --frames
    return 0;
}
