// The board panel library: one function per front-panel operation on /dev/lcd, and the
// operator dialogue (text to standard output, numbers from standard input).
#pragma once

#include <stdint.h>

/* The value of GetIntNumRange that stands for "no entry": every caller reads again on it. */
#define NO_ENTRY 255

/* What one word of operator input turned out to be. */
enum EntryKind {
    ENTRY_NUMBER, /* a decimal number; its low byte is stored */
    ENTRY_QUIT,   /* the word "#" */
    ENTRY_OTHER,  /* any other word: not a number */
    ENTRY_END     /* standard input has ended */
};

/* Opens a device node for reading and writing; when it cannot, says so on standard output
   ("open /dev/lcd error") and gives -1. */
int OpenDevice(const char *node);

void Delay(int msec);
int _7SEG_put_led(int fd, int mask, int value);
int HUHU_put_led(int fd, uint8_t pattern);
int DIPSW_get_sw(int fd, uint8_t *sw);
int KEYPAD_clear_buffer(int fd);
int KEYPAD_get_key(int fd, uint16_t *key);
int KEYPAD_wait_key(int fd, uint16_t *key);

/* Reads the next word of standard input (standard output is flushed first). */
EntryKind GetEntry(int fd, uint8_t *number);
void WaitChar(int fd);
uint8_t GetIntNumRange(int fd, uint8_t lowest, uint8_t highest);

int LCD_ClearScreen(int fd);
int LCD_put_string(int fd, const char *text);
void LCD_printf(int fd, const char *format, ...) __attribute__((format(printf, 2, 3)));
void LCD_ErrorMessage(int fd, const char *text);
int LCD_EnableCursor(int fd, int flag);
