// The front-panel device /dev/lcd: LCD, keypad, seven-segment digits, LED bank, DIP switches.
#pragma once

#include "tobrin/ioctl_code.h"

#define TOBRIN_PANEL_NODE "/dev/lcd"

constexpr uint32_t PANEL_IOC_TYPE = 'x';

/* SevenSegInfo: 8 bytes. */
constexpr uint32_t SEVENSEG_INFO_SIZE = 8;
constexpr uint32_t SEVENSEG_OFF_ONE = 0;   /* always 1 */
constexpr uint32_t SEVENSEG_OFF_MASK = 1;  /* bit n selects digit n */
constexpr uint32_t SEVENSEG_OFF_VALUE = 4; /* 32-bit, one hex digit per nibble */

/* LcdTextInfo: 524 bytes. */
constexpr uint32_t LCD_TEXT_INFO_SIZE = 524;
constexpr uint32_t LCD_TEXT_OFF_TEXT = 0;
constexpr uint32_t LCD_TEXT_TEXT_SIZE = 512;  /* text and its NUL */
constexpr uint32_t LCD_TEXT_OFF_LENGTH = 512; /* 16-bit count of characters before the NUL */

/* The LCD: 128 x 128 dots, 2 bits a dot, 8 dots to a little-endian 16-bit word. */
constexpr uint32_t LCD_WIDTH = 128;
constexpr uint32_t LCD_HEIGHT = 128;
constexpr uint32_t LCD_WORDS_PER_ROW = LCD_WIDTH / 8;
constexpr uint32_t LCD_BITMAP_SIZE = LCD_WIDTH * LCD_HEIGHT * 2 / 8;

/* The grey level, 0 (no ink) to 3 (darkest), of dot (x, y) of an LCD_BITMAP_SIZE bitmap:
   word y * 16 + x / 8, bits 2n and 2n + 1 with n = x mod 8. Dots off the LCD are 0. */
constexpr uint32_t lcd_dot_level(const uint8_t *bitmap, uint32_t x, uint32_t y)
{
    if (x >= LCD_WIDTH || y >= LCD_HEIGHT)
        return 0;
    const uint32_t byte = 2 * (y * LCD_WORDS_PER_ROW + x / 8) + (x % 8) / 4; /* low byte first */
    return (bitmap[byte] >> (2 * (x % 4))) & 3u;
}

/* LED word, DIP-switch word and key word: 16 bits each. */
constexpr uint32_t PANEL_WORD_SIZE = 2;
constexpr uint32_t KEY_WORD_OFF_CODE = 1; /* the device puts the key code in the high byte */

constexpr uint32_t LCD_CLEAR = tobrin_io(PANEL_IOC_TYPE, 0x00);
constexpr uint32_t LCD_PUT_TEXT = tobrin_iow(PANEL_IOC_TYPE, 0x01, LCD_TEXT_INFO_SIZE);
constexpr uint32_t LCD_CURSOR_ON = tobrin_io(PANEL_IOC_TYPE, 0x02);
constexpr uint32_t LCD_CURSOR_OFF = tobrin_io(PANEL_IOC_TYPE, 0x03);
constexpr uint32_t LCD_DRAW_BITMAP = tobrin_iow(PANEL_IOC_TYPE, 0x06, LCD_BITMAP_SIZE);
constexpr uint32_t HUHU_SET_LED = tobrin_iow(PANEL_IOC_TYPE, 0x40, PANEL_WORD_SIZE);
constexpr uint32_t DIPSW_READ = tobrin_ior(PANEL_IOC_TYPE, 0x50, PANEL_WORD_SIZE);
constexpr uint32_t KEYPAD_TAKE_KEY =
    tobrin_ior(PANEL_IOC_TYPE, 0x60, PANEL_WORD_SIZE); /* poll, second step */
constexpr uint32_t KEYPAD_WAIT_KEY = tobrin_ior(PANEL_IOC_TYPE, 0x61, PANEL_WORD_SIZE);
constexpr uint32_t KEYPAD_PEEK_KEY =
    tobrin_ior(PANEL_IOC_TYPE, 0x62, PANEL_WORD_SIZE); /* poll, first step */
constexpr uint32_t KEYPAD_CLEAR = tobrin_io(PANEL_IOC_TYPE, 0x63);
constexpr uint32_t LEDTEST_BEGIN = tobrin_io(PANEL_IOC_TYPE, 0x70);
constexpr uint32_t LEDTEST_END = tobrin_io(PANEL_IOC_TYPE, 0x71);
constexpr uint32_t SEVENSEG_SET = tobrin_iow(PANEL_IOC_TYPE, 0x72, SEVENSEG_INFO_SIZE);

static_assert(LCD_CLEAR == 0x00007800u);
static_assert(LCD_PUT_TEXT == 0x420C7801u);
static_assert(LCD_CURSOR_ON == 0x00007802u);
static_assert(LCD_CURSOR_OFF == 0x00007803u);
static_assert(LCD_DRAW_BITMAP == 0x50007806u);
static_assert(HUHU_SET_LED == 0x40027840u);
static_assert(DIPSW_READ == 0x80027850u);
static_assert(KEYPAD_TAKE_KEY == 0x80027860u);
static_assert(KEYPAD_WAIT_KEY == 0x80027861u);
static_assert(KEYPAD_PEEK_KEY == 0x80027862u);
static_assert(KEYPAD_CLEAR == 0x00007863u);
static_assert(LEDTEST_BEGIN == 0x00007870u);
static_assert(LEDTEST_END == 0x00007871u);
static_assert(SEVENSEG_SET == 0x40087872u);

static_assert(LCD_BITMAP_SIZE == 4096);
static_assert(LCD_TEXT_OFF_LENGTH == LCD_TEXT_OFF_TEXT + LCD_TEXT_TEXT_SIZE);
static_assert(LCD_TEXT_OFF_LENGTH + 2 + 10 == LCD_TEXT_INFO_SIZE);
static_assert(SEVENSEG_OFF_VALUE + 4 == SEVENSEG_INFO_SIZE);
static_assert(tobrin_ioc_size(LCD_PUT_TEXT) == LCD_TEXT_INFO_SIZE);
static_assert(tobrin_ioc_size(LCD_DRAW_BITMAP) == LCD_BITMAP_SIZE);
static_assert(tobrin_ioc_size(SEVENSEG_SET) == SEVENSEG_INFO_SIZE);

inline constexpr TobrinRequestName PANEL_REQUEST_NAMES[] = {
    {LCD_CLEAR, "LCD_CLEAR"},
    {LCD_PUT_TEXT, "LCD_PUT_TEXT"},
    {LCD_CURSOR_ON, "LCD_CURSOR_ON"},
    {LCD_CURSOR_OFF, "LCD_CURSOR_OFF"},
    {LCD_DRAW_BITMAP, "LCD_DRAW_BITMAP"},
    {HUHU_SET_LED, "HUHU_SET_LED"},
    {DIPSW_READ, "DIPSW_READ"},
    {KEYPAD_TAKE_KEY, "KEYPAD_TAKE_KEY"},
    {KEYPAD_WAIT_KEY, "KEYPAD_WAIT_KEY"},
    {KEYPAD_PEEK_KEY, "KEYPAD_PEEK_KEY"},
    {KEYPAD_CLEAR, "KEYPAD_CLEAR"},
    {LEDTEST_BEGIN, "LEDTEST_BEGIN"},
    {LEDTEST_END, "LEDTEST_END"},
    {SEVENSEG_SET, "SEVENSEG_SET"},
};
