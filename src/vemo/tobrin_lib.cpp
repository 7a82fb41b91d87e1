// The board panel library: panel device commands and the operator dialogue.
#include "tobrin_lib.h"

#include "tobrin/byteorder.h"
#include "tobrin/panel.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

/* Every command operation answers 1 when the driver accepted it, 0 when it refused. */
static int accepted(int ret)
{
    return ret >= 0 ? 1 : 0;
}

int OpenDevice(const char *node)
{
    int fd = open(node, O_RDWR);
    if (fd < 0)
        printf("open %s error\n", node);
    return fd;
}

void Delay(int msec)
{
    /* Unsigned arithmetic: no overflow trap for any argument. */
    usleep((useconds_t)((unsigned)msec * 1000u));
}

int _7SEG_put_led(int fd, int mask, int value)
{
    uint8_t info[SEVENSEG_INFO_SIZE];
    memset(info, 0, sizeof info);
    info[SEVENSEG_OFF_ONE] = 1;
    info[SEVENSEG_OFF_MASK] = (uint8_t)(mask & 0xff);
    tobrin_put_le32(info + SEVENSEG_OFF_VALUE, (uint32_t)value);
    return accepted(ioctl(fd, SEVENSEG_SET, info));
}

int HUHU_put_led(int fd, uint8_t pattern)
{
    uint8_t word[PANEL_WORD_SIZE];
    tobrin_put_le16(word, pattern);
    return accepted(ioctl(fd, HUHU_SET_LED, word));
}

int DIPSW_get_sw(int fd, uint8_t *sw)
{
    uint8_t word[PANEL_WORD_SIZE];
    memset(word, 0, sizeof word);
    int ret = ioctl(fd, DIPSW_READ, word);
    /* A refused read stores 0, never what the word held before the call. */
    *sw = ret >= 0 ? word[0] : 0;
    return accepted(ret);
}

int KEYPAD_clear_buffer(int fd)
{
    return accepted(ioctl(fd, KEYPAD_CLEAR, 0));
}

int KEYPAD_get_key(int fd, uint16_t *key)
{
    uint8_t word[PANEL_WORD_SIZE];
    memset(word, 0, sizeof word);
    if (ioctl(fd, KEYPAD_PEEK_KEY, word) < 0)
        return 0;
    *key = tobrin_get_le16(word);
    if (ioctl(fd, KEYPAD_TAKE_KEY, word) < 0)
        return 0; /* the word keeps what the first step left, unshifted */
    *key = (uint16_t)(tobrin_get_le16(word) >> 8);
    return 1;
}

int KEYPAD_wait_key(int fd, uint16_t *key)
{
    uint8_t word[PANEL_WORD_SIZE];
    memset(word, 0, sizeof word);
    if (ioctl(fd, KEYPAD_WAIT_KEY, word) < 0)
        return 0;
    *key = (uint16_t)(tobrin_get_le16(word) >> 8);
    return 1;
}

static bool is_blank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/*
 * One word of input, up to the next white space. A decimal number (an optional sign, then
 * digits, of any length) is reduced modulo 256 as it is read, so no length overflows; a
 * negative number gives the low byte of its two's complement, as "-1" gives 255.
 */
EntryKind GetEntry(int fd, uint8_t *number)
{
    (void)fd;
    /* The prompt must be visible before the program waits, also on a pipe or serial line. */
    fflush(stdout);

    int c = getchar();
    while (c != EOF && is_blank(c))
        c = getchar();
    if (c == EOF)
        return ENTRY_END;

    bool negative = false;
    bool digits = false;
    bool other = false;
    unsigned first = (unsigned)c;
    unsigned length = 0;
    unsigned value = 0;
    for (; c != EOF && !is_blank(c); c = getchar(), ++length) {
        if (length == 0 && (c == '-' || c == '+')) {
            negative = c == '-';
        } else if (c >= '0' && c <= '9') {
            digits = true;
            value = (value * 10u + (unsigned)(c - '0')) & 0xffu;
        } else {
            other = true;
        }
    }
    if (length == 1 && first == '#')
        return ENTRY_QUIT;
    if (other || !digits)
        return ENTRY_OTHER;
    *number = (uint8_t)((negative ? 256u - value : value) & 0xffu);
    return ENTRY_NUMBER;
}

void WaitChar(int fd)
{
    uint8_t ignored = 0;
    (void)GetEntry(fd, &ignored);
}

uint8_t GetIntNumRange(int fd, uint8_t lowest, uint8_t highest)
{
    /* The range is accepted and not applied: every caller judges the value itself. */
    (void)lowest;
    (void)highest;
    uint8_t number = 0;
    switch (GetEntry(fd, &number)) {
    case ENTRY_NUMBER:
        return number;
    case ENTRY_END:
        return 0; /* every screen leaves by its normal path on 0 */
    case ENTRY_QUIT:
    case ENTRY_OTHER:
        break;
    }
    return NO_ENTRY;
}

int LCD_ClearScreen(int fd)
{
    return accepted(ioctl(fd, LCD_CLEAR, 0));
}

int LCD_put_string(int fd, const char *text)
{
    uint8_t info[LCD_TEXT_INFO_SIZE];
    memset(info, 0, sizeof info);
    /* At most 511 characters and the NUL fit the text field. */
    size_t length = strnlen(text, LCD_TEXT_TEXT_SIZE - 1);
    memcpy(info + LCD_TEXT_OFF_TEXT, text, length);
    tobrin_put_le16(info + LCD_TEXT_OFF_LENGTH, (uint16_t)length);
    return accepted(ioctl(fd, LCD_PUT_TEXT, info));
}

void LCD_printf(int fd, const char *format, ...)
{
    (void)fd;
    char text[LCD_TEXT_TEXT_SIZE];
    text[0] = '\0';
    va_list args;
    va_start(args, format);
    /* Longer text is cut at 511 characters. */
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fputs(text, stdout);
}

void LCD_ErrorMessage(int fd, const char *text)
{
    LCD_EnableCursor(fd, 1);
    LCD_printf(fd, "%s", text);
    WaitChar(fd);
}

int LCD_EnableCursor(int fd, int flag)
{
    return accepted(ioctl(fd, flag != 0 ? LCD_CURSOR_ON : LCD_CURSOR_OFF, 0));
}
