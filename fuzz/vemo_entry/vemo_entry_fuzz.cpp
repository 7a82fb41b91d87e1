// vemo's number entry: standard input of any bytes is read word by word; each word is a
// number (its value modulo 256, also for a sign and any number of digits), the quit word
// "#", or no entry, and input that ends gives the end, never a hang or a read past it.
#include "tobrin_lib.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

bool blank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The words of the input and what each should give, worked out the long way.
struct Expected {
    EntryKind kind;
    uint8_t number;
};

Expected expect_word(const std::string &w)
{
    if (w == "#")
        return {ENTRY_QUIT, 0};
    size_t i = (w[0] == '-' || w[0] == '+') ? 1 : 0;
    if (i == w.size())
        return {ENTRY_OTHER, 0};
    unsigned value = 0;
    for (; i < w.size(); ++i) {
        if (w[i] < '0' || w[i] > '9')
            return {ENTRY_OTHER, 0};
        value = (value * 10 + static_cast<unsigned>(w[i] - '0')) % 256;
    }
    if (w[0] == '-')
        value = (256 - value) % 256;
    return {ENTRY_NUMBER, static_cast<uint8_t>(value)};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The prompts are flushed to standard output before each read: not to the fuzzer's log.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<Expected> words;
    std::string word;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || blank(data[i])) {
            if (!word.empty())
                words.push_back(expect_word(word));
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }

    FILE *in = fmemopen(const_cast<std::uint8_t *>(data), size, "r");
    if (!in)
        return 0;
    FILE *saved = stdin;
    stdin = in;
    for (const auto &w : words) {
        uint8_t number = 0xA5;
        EntryKind kind = GetEntry(-1, &number);
        if (kind != w.kind || (kind == ENTRY_NUMBER && number != w.number))
            std::abort();
    }
    uint8_t number = 0;
    if (GetEntry(-1, &number) != ENTRY_END || GetIntNumRange(-1, 0, 9) != 0)
        std::abort(); // after the last word, and again at the end: the end
    stdin = saved;
    std::fclose(in);
    return 0;
}
