// The PC App's command line on any words: options to run with, or an exit status and a
// message (help on --help), never an exception or a crash; what is accepted is in range.
#include "options.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// The words of an input: NUL bytes separate them.
std::vector<std::string> words_of(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::string> words(1);
    for (std::size_t i = 0; i < size && words.size() < 64; ++i) {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back() += static_cast<char>(data[i]);
    }
    return words;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    auto parsed = pcapp::parse_options(words_of(data, size));
    if (!parsed.options) {
        if (parsed.message.empty()) {
            std::fprintf(stderr, "pcapp_options: refused without a message\n");
            std::abort();
        }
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
