// Calls each panel library operation once, for a test that reads the records the panel
// device received from the board's trace.
#include "tobrin/panel.h"
#include "tobrin_lib.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(void)
{
    int fd = open(TOBRIN_PANEL_NODE, O_RDWR);
    if (fd < 0) {
        printf("panel_probe: cannot open %s\n", TOBRIN_PANEL_NODE);
        return 1;
    }
    static char long_text[700];
    memset(long_text, 'x', sizeof long_text - 1);
    long_text[0] = 'a';
    LCD_put_string(fd, "");
    LCD_put_string(fd, "Hi");
    LCD_put_string(fd, long_text);
    _7SEG_put_led(fd, 0x10F, 0x3210);
    _7SEG_put_led(fd, 4, 7);
    HUHU_put_led(fd, 0xA5);
    LCD_EnableCursor(fd, 5);
    LCD_EnableCursor(fd, 0);
    uint16_t key = 0xEEEE;
    int got = KEYPAD_get_key(fd, &key);
    printf("key %d %04x\n", got, key);
    key = 0xEEEE;
    got = KEYPAD_wait_key(fd, &key);
    printf("wait %d %04x\n", got, key);
    uint8_t sw = 0xEE;
    got = DIPSW_get_sw(fd, &sw);
    printf("dip %d %02x\n", got, sw);
    close(fd);
    return 0;
}
