// The texts the operator is shown, and the answers read a line at a time.
#include "bench_operator.h"

#include <cctype>

namespace vboard::target
{

namespace
{

using tobrin::base::Error;
using tobrin::base::Result;

std::string hex_text(std::uint8_t value)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", value);
    return buf;
}

} // namespace

std::string bits_on(std::uint8_t value)
{
    std::string bits;
    for (int bit = 0; bit < 8; ++bit)
        if (value & (1u << bit))
            bits += (bits.empty() ? "" : " ") + std::to_string(bit);
    return bits.empty() ? "none" : bits;
}

std::string press_request(std::uint8_t key)
{
    return "Press key " + std::to_string(key) + " on the keypad, then Enter";
}

std::string dip_request(std::uint8_t value)
{
    return "Set the DIP switches to " + hex_text(value) + " (on: " + bits_on(value) +
           "), then Enter";
}

std::string leds_question(std::uint8_t value)
{
    return "Do the LEDs show " + hex_text(value) + " (on: " + bits_on(value) + ")? [y/n]";
}

Result<std::string> BenchOperator::read_answer()
{
    std::string line;
    int c;
    while ((c = std::fgetc(in_)) != EOF && c != '\n')
        line += static_cast<char>(c);
    if (c == EOF && line.empty())
        return Error{"the operator's input ended (no answer)"};
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
        line.erase(0, 1);
    return line;
}

Result<void> BenchOperator::ask_to_do(const std::string &request)
{
    std::fprintf(out_, "%s\n", request.c_str());
    std::fflush(out_);
    auto answer = read_answer();
    if (!answer)
        return Error{answer.message()};
    return {};
}

Result<bool> BenchOperator::ask_yes_no(const std::string &question)
{
    while (true) {
        std::fprintf(out_, "%s\n", question.c_str());
        std::fflush(out_);
        auto answer = read_answer();
        if (!answer)
            return Error{answer.message()};
        std::string a;
        for (char c : *answer)
            a += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (a == "y" || a == "yes")
            return true;
        if (a == "n" || a == "no")
            return false;
    }
}

} // namespace vboard::target
