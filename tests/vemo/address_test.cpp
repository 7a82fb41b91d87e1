// The PC address: parsing the -i text into hostIP, and its dotted text form.
#include "case_name.h"
#include "ccm.h"
#include "demo-tobrin-s3c4510.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace
{

using Bytes = std::array<uint8_t, 4>;

// Checks the address code through the global hostIP that it shares with its callers. The parsing
// rows set hostIP to a known start, call SetupHostIP and compare both the result and the four
// bytes left behind; the text tests go the other way, filling hostIP and reading what GetIPString
// makes of it. Since hostIP and the text buffer outlive each test, every test writes hostIP itself
// before the call and none depends on the order they run in.
struct AddressCase {
    const char *name;
    const char *text;
    int accepted;
    Bytes after; // hostIP after the call, starting from 9.8.7.6
};

constexpr Bytes BEFORE{9, 8, 7, 6};

// Found by GoogleTest through the argument's type. Printing as std::string quotes the text and
// escapes bytes such as the line end, which would otherwise garble a failure report.
void PrintTo(const AddressCase &c, std::ostream *os)
{
    *os << testing::PrintToString(std::string(c.text));
}

class SetupHostIPTest : public testing::TestWithParam<AddressCase>
{
};

TEST_P(SetupHostIPTest, ResultAndAddress)
{
    const AddressCase &c = GetParam();
    std::memcpy(hostIP, BEFORE.data(), 4);
    // EXPECT, not ASSERT, so that the bytes are still compared when the result is wrong.
    EXPECT_EQ(SetupHostIP(c.text), c.accepted) << "text '" << c.text << "'";
    Bytes now;
    std::memcpy(now.data(), hostIP, 4);
    EXPECT_EQ(now, c.after) << "text '" << c.text << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SetupHostIPTest,
    testing::Values(AddressCase{"plain", "10.1.2.3", 1, {10, 1, 2, 3}},
                    AddressCase{"all_255", "255.255.255.255", 1, {255, 255, 255, 255}},
                    AddressCase{"all_zero", "0.0.0.0", 1, {0, 0, 0, 0}},
                    // A part above 255 rejects the text and leaves the address alone.
                    AddressCase{"last_part_300", "10.1.2.300", 0, BEFORE},
                    AddressCase{"first_part_300", "300.1.2.3", 0, BEFORE},
                    AddressCase{"first_part_256", "256.1.2.3", 0, BEFORE},
                    // Digits without end never overflow into an accepted value.
                    AddressCase{"part_past_32_bits", "4294967306.1.2.3", 0, BEFORE},
                    AddressCase{"part_past_64_bits", "10.1.2.99999999999999999999", 0, BEFORE},
                    // Five parts, also a trailing dot after four.
                    AddressCase{"five_parts", "10.1.2.3.4", 0, BEFORE},
                    AddressCase{"dot_after_four_parts", "10.1.2.3.", 0, BEFORE},
                    // Fewer than four parts replace the leading bytes, then are rejected.
                    AddressCase{"three_parts", "10.1.2", 0, {10, 1, 2, 6}},
                    AddressCase{"one_part", "10", 0, {10, 8, 7, 6}},
                    AddressCase{"empty", "", 0, {0, 8, 7, 6}},
                    // Empty parts count as 0.
                    AddressCase{"empty_middle_part", "10..2.3", 1, {10, 0, 2, 3}},
                    AddressCase{"empty_first_part", ".1.2.3", 1, {0, 1, 2, 3}},
                    AddressCase{"empty_last_part", "1.2.3.", 1, {1, 2, 3, 0}},
                    AddressCase{"dots_only", "...", 1, {0, 0, 0, 0}},
                    AddressCase{"leading_zeros", "010.001.002.003", 1, {10, 1, 2, 3}},
                    // Any other byte rejects at once.
                    AddressCase{"leading_blank", " 10.1.2.3", 0, BEFORE},
                    AddressCase{"trailing_blank", "10.1.2.3 ", 0, BEFORE},
                    AddressCase{"letter_part", "10.1.a.3", 0, BEFORE},
                    AddressCase{"letter_only", "a", 0, BEFORE},
                    AddressCase{"trailing_letter", "10.1.2.3x", 0, BEFORE},
                    AddressCase{"option", "-h", 0, BEFORE},
                    AddressCase{"plus_sign", "+1.2.3.4", 0, BEFORE},
                    AddressCase{"hex_prefix", "0x10.1.2.3", 0, BEFORE},
                    AddressCase{"byte_above_127", "10.1.2.\xb3", 0, BEFORE},
                    AddressCase{"line_end", "10.1.2.3\n", 0, BEFORE}),
    testsupport::RowName{});

TEST(GetIPString, DottedDecimalOfTheFourBytes)
{
    struct {
        Bytes bytes;
        const char *text;
    } cases[] = {
        {{127, 0, 0, 1}, "127.0.0.1"},
        {{255, 255, 255, 255}, "255.255.255.255"},
        {{0, 0, 0, 0}, "0.0.0.0"},
        {{192, 168, 0, 10}, "192.168.0.10"},
    };
    for (const auto &c : cases) {
        std::memcpy(hostIP, c.bytes.data(), 4);
        const char *text = GetIPString();
        EXPECT_STREQ(text, c.text);
        // Compares the pointers, not the characters: the returned text must be the global ip
        // itself.
        EXPECT_EQ(text, ip) << "the text lives in the one static buffer";
    }
}

// The first pointer is read again only after the second call, and shows the second address. A
// caller that needs the text for longer must copy it before calling again.
TEST(GetIPString, EachCallRewritesTheBuffer)
{
    // The temporary array lives until the end of the statement, by which time memcpy has taken its
    // bytes.
    std::memcpy(hostIP, Bytes{1, 2, 3, 4}.data(), 4);
    const char *first = GetIPString();
    std::memcpy(hostIP, Bytes{200, 201, 202, 203}.data(), 4);
    GetIPString();
    EXPECT_STREQ(first, "200.201.202.203");
}

} // namespace
