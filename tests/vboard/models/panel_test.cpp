// The panel model: every request with its reply bytes, the LCD bitmap, digits, LEDs, DIP
// switches, text records and the key buffer with its poll steps.
#include "case_name.h"
#include "models/frame_hash.h"
#include "models/panel.h"
#include "reply_bytes.h"
#include "tobrin/byteorder.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>

using vboard::DeviceReply;
using vboard::Panel;
using vboard_test::argument_after;
using vboard_test::Bytes;
using vboard_test::extra_of;
using vboard_test::has_no_extra;

namespace
{

// Low byte first whatever the host's byte order: 0x00A5 gives A5 00.
Bytes le16(std::uint16_t v)
{
    return {static_cast<std::uint8_t>(v & 0xff), static_cast<std::uint8_t>(v >> 8)};
}

// Bit d of the mask selects digit d, and the value holds four bits per digit. The byte at
// SEVENSEG_OFF_ONE is 1 in every record made here, so tests vary only the mask and the value.
Bytes sevenseg_record(std::uint8_t mask, std::uint32_t value)
{
    Bytes r(SEVENSEG_INFO_SIZE, 0);
    r[SEVENSEG_OFF_ONE] = 1;
    r[SEVENSEG_OFF_MASK] = mask;
    tobrin_put_le32(r.data() + SEVENSEG_OFF_VALUE, value);
    return r;
}

// The length is passed apart from the text so that a test can make the two disagree. The bytes
// after the text stay zero and end it, so the text must be shorter than its field; nothing here
// checks that.
Bytes text_record(const std::string &text, std::uint16_t length)
{
    Bytes r(LCD_TEXT_INFO_SIZE, 0);
    std::copy(text.begin(), text.end(), r.begin() + LCD_TEXT_OFF_TEXT);
    tobrin_put_le16(r.data() + LCD_TEXT_OFF_LENGTH, length);
    return r;
}

DeviceReply call(Panel &panel, std::uint32_t request, const Bytes &in = {})
{
    return panel.ioctl(request, in, 0, 0);
}

// Each test gets a fresh panel with one open handle, because requests to a panel that is not open
// give -EBADF. If opening fails, the assertion in SetUp keeps the test body from running.
class PanelTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_EQ(panel.open(0).ret, 0); }
    Panel panel;
};

// One row per request: the reply's result and, for read-direction requests, the argument
// buffer as the program sees it. The panel holds DIP 0xA5 and one waiting key 0x34.
struct RequestCase {
    const char *name;
    std::uint32_t request;
    Bytes in;
    // 0 or a negative errno value, as the model returns it.
    int ret;
    Bytes argument; // expected for read-direction requests
};

class PanelRequestTest : public ::testing::TestWithParam<RequestCase>
{
};

TEST_P(PanelRequestTest, ReplyMatches)
{
    const RequestCase &c = GetParam();
    Panel panel;
    ASSERT_EQ(panel.open(0).ret, 0);
    // The switches and the key are set before every row, so that read requests have something to
    // return and KEYPAD_WAIT_KEY does not block.
    panel.set_dip_switches(0xA5);
    ASSERT_TRUE(panel.press_key(0x34));

    const DeviceReply r = panel.ioctl(c.request, c.in, 0, 0);
    EXPECT_EQ(r.ret, c.ret);
    EXPECT_FALSE(r.blocked);
    // Only a successful request with the read direction returns bytes, and always as many as its
    // number encodes. All others, including failed reads, must leave out empty.
    if (r.ret == 0 && (tobrin_ioc_dir(c.request) & TOBRIN_IOC_READ)) {
        EXPECT_EQ(r.out.size(), tobrin_ioc_size(c.request));
        EXPECT_EQ(argument_after(c.request, r), c.argument);
    } else {
        EXPECT_TRUE(r.out.empty());
    }
    // The extra part tells what a request did, so a refused request must not have one.
    if (r.ret < 0) {
        EXPECT_TRUE(has_no_extra(r));
    }
}

// Every row runs on its own panel, so take, wait and peek all find the key 0x34. A key comes back
// in the high byte of its little-endian word (00 34), the DIP pattern in the low byte (A5 00).
// Requests are matched by their whole number: 0x50 with a size of 4 is unknown and gives -ENOTTY,
// although 0x50 is also the number in DIPSW_READ. -EFAULT is for known requests whose argument is
// too short.
INSTANTIATE_TEST_SUITE_P(
    EveryRequest, PanelRequestTest,
    ::testing::Values(
        RequestCase{"clear", LCD_CLEAR, {}, 0, {}},
        RequestCase{"put_text", LCD_PUT_TEXT, text_record("Hi", 2), 0, {}},
        RequestCase{"cursor_on", LCD_CURSOR_ON, {}, 0, {}},
        RequestCase{"cursor_off", LCD_CURSOR_OFF, {}, 0, {}},
        RequestCase{"draw_bitmap", LCD_DRAW_BITMAP, Bytes(LCD_BITMAP_SIZE, 0x1B), 0, {}},
        RequestCase{"set_led", HUHU_SET_LED, le16(0x00A5), 0, {}},
        RequestCase{"dip_read", DIPSW_READ, {}, 0, {0xA5, 0x00}},
        RequestCase{"take_key", KEYPAD_TAKE_KEY, {}, 0, {0x00, 0x34}},
        RequestCase{"wait_key", KEYPAD_WAIT_KEY, {}, 0, {0x00, 0x34}},
        RequestCase{"peek_key", KEYPAD_PEEK_KEY, {}, 0, {0x00, 0x34}},
        RequestCase{"clear_keys", KEYPAD_CLEAR, {}, 0, {}},
        RequestCase{"ledtest_begin", LEDTEST_BEGIN, {}, 0, {}},
        RequestCase{"ledtest_end", LEDTEST_END, {}, 0, {}},
        RequestCase{"sevenseg", SEVENSEG_SET, sevenseg_record(15, 0x3210), 0, {}},
        // Not panel requests: another number, another type letter, a known number with
        // another size or direction.
        RequestCase{"unknown_number", tobrin_io(PANEL_IOC_TYPE, 0x04), {}, -ENOTTY, {}},
        RequestCase{"camera_request", tobrin_io('n', 0x01), {}, -ENOTTY, {}},
        RequestCase{"dip_read_4_bytes", tobrin_ior(PANEL_IOC_TYPE, 0x50, 4), {}, -ENOTTY, {}},
        RequestCase{"clear_as_write", tobrin_iow(PANEL_IOC_TYPE, 0x00, 2), {0, 0}, -ENOTTY, {}},
        // Argument bytes that do not match the encoded size.
        RequestCase{"short_led_word", HUHU_SET_LED, {0xA5}, -EFAULT, {}},
        RequestCase{"short_bitmap", LCD_DRAW_BITMAP, Bytes(100, 0), -EFAULT, {}}),
    testsupport::RowName{});

TEST_F(PanelTest, BitmapIsKeptInTheLcdLayoutAndClearWhitensIt)
{
    // Frame bytes 0, 40, 100, 200 repeated give levels 3, 2, 1, 0 and the word 0x1B1B.
    // Put it at row 5, dots 16 to 23 (word 5 * 16 + 2), and a full black word at the end.
    Bytes bitmap(LCD_BITMAP_SIZE, 0);
    // The factor 2 turns a word index into a byte offset: word 5 * 16 + 2 = 82 starts at byte 164.
    tobrin_put_le16(bitmap.data() + 2 * (5 * LCD_WORDS_PER_ROW + 2), 0x1B1B);
    tobrin_put_le16(bitmap.data() + LCD_BITMAP_SIZE - 2, 0xFFFF);
    ASSERT_EQ(call(panel, LCD_DRAW_BITMAP, bitmap).ret, 0);

    EXPECT_TRUE(std::equal(bitmap.begin(), bitmap.end(), panel.lcd_bitmap().begin()));
    // Reads the panel's bitmap again on each call, so it shows the current state and not the bytes
    // that were sent.
    const auto dot = [&](std::uint32_t x, std::uint32_t y) {
        return lcd_dot_level(panel.lcd_bitmap().data(), x, y);
    };
    const std::uint8_t row5[] = {3, 2, 1, 0, 3, 2, 1, 0};
    for (std::uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(dot(16 + i, 5), row5[i]) << "dot " << 16 + i;
    }
    // The dots to the left, to the right and above must stay white, which catches a word put at
    // the wrong place.
    EXPECT_EQ(dot(15, 5), 0);
    EXPECT_EQ(dot(24, 5), 0);
    EXPECT_EQ(dot(16, 4), 0);
    // The last word holds dots 120 to 127 of row 127, so dot 119 is the first one outside it.
    EXPECT_EQ(dot(120, 127), 3);
    EXPECT_EQ(dot(127, 127), 3);
    EXPECT_EQ(dot(119, 127), 0);
    EXPECT_EQ(dot(128, 0), 0) << "outside the LCD";

    // A text is put first so that the test can see LCD_CLEAR remove the text as well as the dots.
    ASSERT_EQ(call(panel, LCD_PUT_TEXT, text_record("menu", 4)).ret, 0);
    ASSERT_EQ(call(panel, LCD_CLEAR).ret, 0);
    for (std::uint8_t b : panel.lcd_bitmap()) {
        ASSERT_EQ(b, 0);
    }
    EXPECT_EQ(panel.lcd_text(), "");
}

TEST_F(PanelTest, CursorFollowsOnAndOffAndSurvivesClear)
{
    EXPECT_FALSE(panel.cursor_on());
    call(panel, LCD_CURSOR_ON);
    // The clear comes while the cursor is on, so a clear that reset the cursor would fail the next
    // check.
    call(panel, LCD_CLEAR);
    EXPECT_TRUE(panel.cursor_on());
    call(panel, LCD_CURSOR_OFF);
    EXPECT_FALSE(panel.cursor_on());
}

struct SevenSegCase {
    const char *name;
    std::uint8_t mask;
    std::uint32_t value;
    std::array<std::uint8_t, 4> expected; // digits 0 to 3, starting from 9, 9, 9, 9
};

class SevenSegTest : public ::testing::TestWithParam<SevenSegCase>
{
};

TEST_P(SevenSegTest, DigitsTakeTheirNibbles)
{
    const SevenSegCase &c = GetParam();
    Panel panel;
    panel.open(0);
    // All digits start at 9, so a digit the mask does not select is seen to keep its value.
    ASSERT_EQ(call(panel, SEVENSEG_SET, sevenseg_record(15, 0x9999)).ret, 0);
    const DeviceReply r = call(panel, SEVENSEG_SET, sevenseg_record(c.mask, c.value));
    ASSERT_EQ(r.ret, 0);
    EXPECT_EQ(panel.digits(), c.expected);
    // The reply gives all four digits as they are after the request, not just the ones that
    // changed.
    EXPECT_EQ(extra_of<vboard::DigitsSet>(r).digits, c.expected);
}

// Only the low four mask bits count: 0x1F acts as 15, 0x14 as 4, and 0xF0 selects nothing. With
// several digits selected, each takes the nibble at its own place: mask 6 with 0xABCD sets digit 1
// to C and digit 2 to B. With a single digit selected, that digit takes the lowest nibble whatever
// its place: mask 4 with 0x25 sets digit 2 to 5, not to the 0 in nibble 2. Code that treats both
// cases alike fails one group of rows.
INSTANTIATE_TEST_SUITE_P(
    Masks, SevenSegTest,
    ::testing::Values(SevenSegCase{"all_3210", 15, 0x3210, {0, 1, 2, 3}},
                      SevenSegCase{"all_hex", 15, 0xFEDC, {0xC, 0xD, 0xE, 0xF}},
                      SevenSegCase{"all_high_bits_ignored", 15, 0xABCD1234, {4, 3, 2, 1}},
                      SevenSegCase{"digit0", 1, 7, {7, 9, 9, 9}},
                      SevenSegCase{"digit1", 2, 5, {9, 5, 9, 9}},
                      SevenSegCase{"digit2_low_nibble", 4, 0x25, {9, 9, 5, 9}},
                      SevenSegCase{"digit3_low_nibble", 8, 0xF3, {9, 9, 9, 3}},
                      SevenSegCase{"two_digits", 3, 0x3210, {0, 1, 9, 9}},
                      SevenSegCase{"middle_digits", 6, 0xABCD, {9, 0xC, 0xB, 9}},
                      SevenSegCase{"mask_0x1F_is_all", 0x1F, 0x3210, {0, 1, 2, 3}},
                      SevenSegCase{"mask_0x14_is_digit2", 0x14, 0x6, {9, 9, 6, 9}},
                      SevenSegCase{"mask_0_no_change", 0, 0x1234, {9, 9, 9, 9}},
                      SevenSegCase{"mask_0xF0_no_change", 0xF0, 0x1234, {9, 9, 9, 9}}),
    testsupport::RowName{});

TEST_F(PanelTest, DigitsStartBlank)
{
    for (std::uint8_t d : panel.digits()) {
        // Before the first SEVENSEG_SET the digits are blank, which is a state of its own and not
        // the digit 0.
        EXPECT_EQ(d, Panel::DIGIT_BLANK);
    }
}

TEST_F(PanelTest, LedBankTakesTheLowByte)
{
    // The high byte is ignored: 0xFF00 turns every LED off and 0x1234 gives 0x34.
    for (std::uint16_t word : {0x00A5, 0xFF00, 0x1234}) {
        const DeviceReply r = call(panel, HUHU_SET_LED, le16(word));
        ASSERT_EQ(r.ret, 0);
        EXPECT_EQ(panel.leds(), word & 0xFF);
        EXPECT_EQ(extra_of<vboard::LedsSet>(r).leds, word & 0xFF);
    }
}

TEST_F(PanelTest, DipSwitchWordHasThePatternInTheLowByteAndZeroAbove)
{
    for (std::uint8_t pattern : {0x00, 0x01, 0x80, 0xFF}) {
        // The switches are changed between reads on the same panel, so each request must return
        // the current pattern and not the one from the first read.
        panel.set_dip_switches(pattern);
        const DeviceReply r = call(panel, DIPSW_READ);
        ASSERT_EQ(r.ret, 0);
        EXPECT_EQ(argument_after(DIPSW_READ, r), (Bytes{pattern, 0x00}));
        EXPECT_EQ(extra_of<vboard::DipRead>(r).dip, pattern);
    }
}

struct TextCase {
    const char *name;
    Bytes record;
    std::string kept;
    bool mismatch;
};

// Fills the whole text field with x, so that no zero byte ends the text and only the field size or
// the length can. The y bytes behind the length would turn up in the kept text if reading ran on.
Bytes text_without_nul(std::uint16_t length)
{
    Bytes r(LCD_TEXT_INFO_SIZE, 0);
    std::fill(r.begin(), r.begin() + LCD_TEXT_TEXT_SIZE, 'x');
    tobrin_put_le16(r.data() + LCD_TEXT_OFF_LENGTH, length);
    // Bytes past the text field must never become text.
    std::fill(r.begin() + LCD_TEXT_OFF_LENGTH + 2, r.end(), 'y');
    return r;
}

class PanelTextTest : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(PanelTextTest, KeepsWhatIsValid)
{
    const TextCase &c = GetParam();
    Panel panel;
    panel.open(0);
    const DeviceReply r = call(panel, LCD_PUT_TEXT, c.record);
    ASSERT_EQ(r.ret, 0);
    EXPECT_EQ(panel.lcd_text(), c.kept);
    const auto put = extra_of<vboard::TextPut>(r);
    EXPECT_EQ(put.text, c.kept);
    // The reply gives the length as the record had it, even when it is wrong, and the mismatch
    // flag tells that it did not fit the text.
    EXPECT_EQ(put.length, tobrin_get_le16(c.record.data() + LCD_TEXT_OFF_LENGTH));
    EXPECT_EQ(put.length_mismatch, c.mismatch);
}

// The kept text ends at whichever comes first: the given length, the first zero byte or the end of
// the 512-byte field. Thus "hello" with length 3 keeps "hel", "hi" with 200 keeps "hi", and 600
// without a zero byte keeps 512 characters. The mismatch flag is set when the length differs from
// where the text itself ends, so five x out of a full field are a mismatch too. None of these is
// an error: the request still returns 0.
INSTANTIATE_TEST_SUITE_P(
    Records, PanelTextTest,
    ::testing::Values(TextCase{"matching", text_record("Test Prog", 9), "Test Prog", false},
                      TextCase{"empty", text_record("", 0), "", false},
                      TextCase{"line_ends_kept", text_record("a\nb", 3), "a\nb", false},
                      TextCase{"length_short_of_nul", text_record("hello", 3), "hel", true},
                      TextCase{"length_past_nul", text_record("hi", 200), "hi", true},
                      TextCase{"no_nul_long_length", text_without_nul(600), std::string(512, 'x'),
                               true},
                      TextCase{"no_nul_short_length", text_without_nul(5), "xxxxx", true},
                      TextCase{"latin1_byte", text_record("caf\xe9", 4), "caf\xe9", false}),
    testsupport::RowName{});

TEST_F(PanelTest, FullKeyBufferDropsTheNewKey)
{
    for (std::size_t i = 0; i < Panel::KEY_BUFFER_CAPACITY; ++i) {
        ASSERT_TRUE(panel.press_key(static_cast<std::uint8_t>(i))) << "key " << i;
    }
    // With the buffer full the new key is refused and the waiting ones stay; the oldest key is not
    // pushed out to make room.
    EXPECT_FALSE(panel.press_key(0x0F));
    EXPECT_EQ(panel.keys_waiting(), Panel::KEY_BUFFER_CAPACITY);
    // The keys come out in the order pressed; the dropped one never does.
    for (std::size_t i = 0; i < Panel::KEY_BUFFER_CAPACITY; ++i) {
        const DeviceReply r = call(panel, KEYPAD_TAKE_KEY);
        ASSERT_EQ(r.ret, 0);
        EXPECT_EQ(argument_after(KEYPAD_TAKE_KEY, r), (Bytes{0x00, static_cast<std::uint8_t>(i)}));
    }
    // The buffer is empty after exactly as many takes as it holds keys, so the refused key was not
    // stored anywhere.
    EXPECT_EQ(call(panel, KEYPAD_TAKE_KEY).ret, -EAGAIN);
}

TEST_F(PanelTest, PollStepsWithEmptyBufferFailWithEagain)
{
    // Peek and take are the steps of a program that polls, so an empty buffer gives -EAGAIN at
    // once. Only KEYPAD_WAIT_KEY reports blocked.
    for (std::uint32_t request : {KEYPAD_PEEK_KEY, KEYPAD_TAKE_KEY}) {
        const DeviceReply r = call(panel, request);
        EXPECT_EQ(r.ret, -EAGAIN);
        EXPECT_FALSE(r.blocked);
        EXPECT_TRUE(r.out.empty());
    }
}

TEST_F(PanelTest, PeekLeavesTheKeyAndTakeRemovesIt)
{
    panel.press_key(0x07);
    panel.press_key(0x0B);
    // Peeking twice must give the same key and leave the count alone.
    for (int i = 0; i < 2; ++i) {
        const DeviceReply peek = call(panel, KEYPAD_PEEK_KEY);
        ASSERT_EQ(peek.ret, 0);
        EXPECT_EQ(argument_after(KEYPAD_PEEK_KEY, peek), (Bytes{0x00, 0x07}));
        EXPECT_EQ(panel.keys_waiting(), 2u);
    }
    const DeviceReply take = call(panel, KEYPAD_TAKE_KEY);
    ASSERT_EQ(take.ret, 0);
    EXPECT_EQ(argument_after(KEYPAD_TAKE_KEY, take), (Bytes{0x00, 0x07}));
    EXPECT_EQ(panel.keys_waiting(), 1u);
    EXPECT_EQ(argument_after(KEYPAD_PEEK_KEY, call(panel, KEYPAD_PEEK_KEY)), (Bytes{0x00, 0x0B}));
}

TEST_F(PanelTest, PollOfAFullBufferServesTheHeadKey)
{
    for (std::size_t i = 0; i < Panel::KEY_BUFFER_CAPACITY; ++i) {
        // The codes count down from 0x0F, so the head differs from its neighbour and from code 0,
        // and a wrong position in the buffer would show.
        panel.press_key(static_cast<std::uint8_t>(0x0F - i % 16));
    }
    EXPECT_EQ(argument_after(KEYPAD_PEEK_KEY, call(panel, KEYPAD_PEEK_KEY)), (Bytes{0x00, 0x0F}));
    EXPECT_EQ(argument_after(KEYPAD_TAKE_KEY, call(panel, KEYPAD_TAKE_KEY)), (Bytes{0x00, 0x0F}));
    EXPECT_EQ(panel.keys_waiting(), Panel::KEY_BUFFER_CAPACITY - 1);
    EXPECT_TRUE(panel.press_key(0x01)) << "taking a key makes room for one";
}

TEST_F(PanelTest, WaitKeyBlocksOnAnEmptyBufferAndIsServedAfterAPress)
{
    // A blocked reply has no data and no key is reserved for it. The press alone does not complete
    // it: the caller has to send the request again.
    const DeviceReply blocked = call(panel, KEYPAD_WAIT_KEY);
    EXPECT_TRUE(blocked.blocked);
    EXPECT_TRUE(blocked.out.empty());

    // Without an argument press_key uses DEFAULT_KEY_CODE, which is the code expected back below.
    ASSERT_TRUE(panel.press_key());
    const DeviceReply served = call(panel, KEYPAD_WAIT_KEY);
    EXPECT_FALSE(served.blocked);
    ASSERT_EQ(served.ret, 0);
    EXPECT_EQ(argument_after(KEYPAD_WAIT_KEY, served), (Bytes{0x00, Panel::DEFAULT_KEY_CODE}));
    EXPECT_EQ(panel.keys_waiting(), 0u);
    EXPECT_TRUE(call(panel, KEYPAD_WAIT_KEY).blocked) << "the key was taken";
}

TEST_F(PanelTest, ClearDiscardsWaitingKeys)
{
    panel.press_key(1);
    panel.press_key(2);
    const DeviceReply r = call(panel, KEYPAD_CLEAR);
    ASSERT_EQ(r.ret, 0);
    // The reply counts the keys thrown away, which can no longer be learned from the panel
    // afterwards.
    EXPECT_EQ(extra_of<vboard::KeysCleared>(r).discarded, 2u);
    EXPECT_EQ(panel.keys_waiting(), 0u);
    EXPECT_EQ(call(panel, KEYPAD_PEEK_KEY).ret, -EAGAIN);
    // The buffer must go on working after a clear, with the new key at its head.
    EXPECT_TRUE(panel.press_key(3));
    EXPECT_EQ(argument_after(KEYPAD_PEEK_KEY, call(panel, KEYPAD_PEEK_KEY)), (Bytes{0x00, 3}));
}

TEST_F(PanelTest, LedTestModeRunsFromBeginToEndAndLeavesTheLamps)
{
    call(panel, HUHU_SET_LED, le16(0x5A));
    call(panel, SEVENSEG_SET, sevenseg_record(15, 0x3210));
    EXPECT_FALSE(panel.led_test_active());
    call(panel, LEDTEST_BEGIN);
    EXPECT_TRUE(panel.led_test_active());
    call(panel, LEDTEST_END);
    EXPECT_FALSE(panel.led_test_active());
    // The test mode is a state of its own: LEDs and digits set before it are still there after it.
    EXPECT_EQ(panel.leds(), 0x5A);
    EXPECT_EQ(panel.digits(), (std::array<std::uint8_t, 4>{0, 1, 2, 3}));
}

TEST_F(PanelTest, ReadAndWriteAreRefused)
{
    // The panel is used through ioctl only, so even with an open handle read and write give
    // -EINVAL.
    EXPECT_EQ(panel.read(2, 0).ret, -EINVAL);
    const Bytes data{1, 2};
    EXPECT_EQ(panel.write(data, 0).ret, -EINVAL);
}

TEST_F(PanelTest, CloseWithoutOpenIsRefused)
{
    // SetUp opened the panel once, so the first close uses up that handle and the second finds
    // none.
    EXPECT_EQ(panel.close(0).ret, 0);
    EXPECT_EQ(panel.close(0).ret, -EBADF);
}

TEST(PanelHandles, RequestsNeedAnOpenHandleButBoardEventsDoNot)
{
    Panel panel;
    EXPECT_TRUE(panel.press_key(3));
    panel.set_dip_switches(0x11);
    // The check for an open handle comes before everything else: KEYPAD_WAIT_KEY gives -EBADF here
    // and does not block.
    for (std::uint32_t request : {LCD_CLEAR, DIPSW_READ, KEYPAD_TAKE_KEY, KEYPAD_WAIT_KEY}) {
        const DeviceReply r = panel.ioctl(request, {}, 0, 0);
        EXPECT_EQ(r.ret, -EBADF) << std::hex << request;
        EXPECT_FALSE(r.blocked);
    }
    // The refused take and wait must not have used up the key pressed before the panel was opened.
    EXPECT_EQ(panel.keys_waiting(), 1u);
    // Handles are counted: two opens and one close leave one, so the request below is still
    // served.
    panel.open(0);
    panel.open(0);
    panel.close(0);
    EXPECT_EQ(argument_after(KEYPAD_TAKE_KEY, panel.ioctl(KEYPAD_TAKE_KEY, {}, 0, 0)),
              (Bytes{0x00, 3}))
        << "one handle is still open";
}

TEST_F(PanelTest, KeyRepliesTellTheCodeAndTheKeysStillWaiting)
{
    panel.press_key(0x21);
    panel.press_key(0x22);
    const auto peeked = extra_of<vboard::KeyGiven>(call(panel, KEYPAD_PEEK_KEY));
    EXPECT_EQ(peeked.code, 0x21);
    // The count is taken after the request. A peeked key is still in the buffer and counts, so 2;
    // a taken key is gone, so 1, and then 0 after the wait.
    EXPECT_EQ(peeked.waiting, 2u);
    const auto taken = extra_of<vboard::KeyGiven>(call(panel, KEYPAD_TAKE_KEY));
    EXPECT_EQ(taken.code, 0x21);
    EXPECT_EQ(taken.waiting, 1u);
    const auto waited = extra_of<vboard::KeyGiven>(call(panel, KEYPAD_WAIT_KEY));
    EXPECT_EQ(waited.code, 0x22);
    EXPECT_EQ(waited.waiting, 0u);
}

TEST_F(PanelTest, DrawnBitmapIsNamedByItsHash)
{
    const Bytes first(LCD_BITMAP_SIZE, 0x55);
    Bytes second = first;
    // Only the last byte differs, so a hash that stopped before the end of the bitmap would be the
    // same for both.
    second.back() = 0x56;
    const auto a = extra_of<vboard::BitmapDrawn>(call(panel, LCD_DRAW_BITMAP, first));
    const auto b = extra_of<vboard::BitmapDrawn>(call(panel, LCD_DRAW_BITMAP, second));
    EXPECT_EQ(a.hash, vboard::fnv1a64(first));
    EXPECT_EQ(b.hash, vboard::fnv1a64(second));
    EXPECT_NE(a.hash, b.hash);
    // Clearing changes the LCD too, but its reply has no extra part, so a reader of replies sees
    // no new hash for it.
    EXPECT_TRUE(has_no_extra(call(panel, LCD_CLEAR)));
}

TEST(LcdText, EachByteIsOneLatin1Character)
{
    EXPECT_EQ(vboard::lcd_text_utf8("Menu 1"), "Menu 1");
    // A byte from 0x80 up becomes two UTF-8 bytes, its top two bits in the first and its low six
    // in the second: 0xe9 gives c3 a9. Below 0x80 a byte stays as it is, including a zero byte,
    // which is why the next check passes its lengths: four bytes become 1 + 1 + 2 + 2 = 6.
    EXPECT_EQ(vboard::lcd_text_utf8("caf\xe9"), "caf\xc3\xa9");
    EXPECT_EQ(vboard::lcd_text_utf8(std::string("\x00\x7f\x80\xff", 4)),
              std::string("\x00\x7f\xc2\x80\xc3\xbf", 6));
    EXPECT_EQ(vboard::lcd_text_utf8(""), "");
}

} // namespace
