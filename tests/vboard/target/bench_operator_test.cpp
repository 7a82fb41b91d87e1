// The operator's texts, exactly as shown, and the answers: Enter, y/n asked again until
// clear, and the end of the answers an error.
#include "bench_operator.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace vboard::target
{
namespace
{

TEST(BenchOperator, TextsNameTheKeyTheSwitchesAndTheLeds)
{
    EXPECT_EQ(press_request(5), "Press key 5 on the keypad, then Enter");
    EXPECT_EQ(dip_request(0x0F), "Set the DIP switches to 0x0F (on: 0 1 2 3), then Enter");
    EXPECT_EQ(leds_question(0x0E), "Do the LEDs show 0x0E (on: 1 2 3)? [y/n]");
    EXPECT_EQ(leds_question(0x00), "Do the LEDs show 0x00 (on: none)? [y/n]");
    // 0x81 is 10000001 in binary; bits are counted from 0 at the low end and listed upwards.
    EXPECT_EQ(bits_on(0x81), "0 7");
}

// The operator's side of a session: the answers given, what was shown.
struct Session {
    // Reads straight from the caller's string, so that string must outlive the session. This is
    // why the tests keep their answers in a named variable.
    std::FILE *in;
    // Declared before the output stream so that both initial values are set before open_memstream
    // is given their addresses.
    char *shown = nullptr;
    std::size_t shown_size = 0;
    std::FILE *out;
    explicit Session(const std::string &answers)
        : in(fmemopen(const_cast<char *>(answers.data()), answers.size(), "r")),
          out(open_memstream(&shown, &shown_size))
    {
    }
    ~Session()
    {
        std::fclose(in);
        // Closing may still write to the buffer or move it, so it is freed afterwards.
        std::fclose(out);
        std::free(shown);
    }
    std::string text()
    {
        // The buffer and its size are up to date only after a flush.
        std::fflush(out);
        return std::string(shown, shown_size);
    }
};

TEST(BenchOperator, YesNoIsAskedAgainUntilClear)
{
    // "maybe" is unclear and asks again, " Y " counts as yes despite its spaces and capital, and
    // "no" answers the second question. Nothing is left for the third.
    const std::string answers = "maybe\n Y \nno\n";
    Session s(answers);
    BenchOperator op(s.in, s.out);
    auto first = op.ask_yes_no(leds_question(0x0E));
    ASSERT_TRUE(first) << first.message();
    EXPECT_TRUE(*first);
    EXPECT_EQ(s.text(), "Do the LEDs show 0x0E (on: 1 2 3)? [y/n]\n"
                        "Do the LEDs show 0x0E (on: 1 2 3)? [y/n]\n");
    auto second = op.ask_yes_no("Do the digits show 4321? [y/n]");
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    auto third = op.ask_yes_no("Is the LCD blank? [y/n]");
    ASSERT_FALSE(third);
    EXPECT_EQ(third.message(), "the operator's input ended (no answer)");
}

TEST(BenchOperator, RequestWaitsForEnter)
{
    const std::string answers = "\n";
    Session s(answers);
    BenchOperator op(s.in, s.out);
    EXPECT_TRUE(op.ask_to_do(press_request(5)));
    EXPECT_EQ(s.text(), "Press key 5 on the keypad, then Enter\n");
    // The single Enter has been used up, so this request meets the end of the input and fails.
    EXPECT_FALSE(op.ask_to_do(dip_request(0xFF)));
}

} // namespace
} // namespace vboard::target
