// The person at the bench, asked on the terminal for what only a person can do on a real
// board: press a key, set the DIP switches, look at the LEDs, the digits, the LCD, and hear
// the codec.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace vboard::target
{

// The bits set in value, lowest first: "1 2 3", or "none".
std::string bits_on(std::uint8_t value);

// The questions and requests, each the whole text shown.
std::string press_request(std::uint8_t key); // "Press key 5 on the keypad, then Enter"
std::string dip_request(std::uint8_t value); // "Set the DIP switches to 0x0F (on: ...), then Enter"
std::string leds_question(std::uint8_t value); // "Do the LEDs show 0x0E (on: 1 2 3)? [y/n]"

class BenchOperator
{
  public:
    // Asks on out, reads the answers from in (neither is closed).
    BenchOperator(std::FILE *in, std::FILE *out) : in_(in), out_(out) {}

    // Shows the request and waits for Enter.
    tobrin::base::Result<void> ask_to_do(const std::string &request);
    // Shows the question (it ends in "[y/n]") until the answer is y or n: true for yes.
    tobrin::base::Result<bool> ask_yes_no(const std::string &question);

  private:
    tobrin::base::Result<std::string> read_answer();

    std::FILE *in_;
    std::FILE *out_;
};

} // namespace vboard::target
