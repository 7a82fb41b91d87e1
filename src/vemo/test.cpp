// The board tests: LED and DIP-switch test, camera test menu and its screens, codec test.
#include "test.h"

#include "ccm.h"
#include "tobrin/codec.h"
#include "tobrin/panel.h"
#include "tobrin_lib.h"

#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Each pass of the loop walks a dark position through the eight HUHU LEDs and then advances the
// four digits. The keypad is asked once per pass, so a key takes effect when the running pass has
// ended. A refused keypad command also counts as no key.
int Test_LED(int fd)
{
    (void)ioctl(fd, LEDTEST_BEGIN, 0);
    // A key left over from before the test would end the loop at its first check.
    KEYPAD_clear_buffer(fd);
    // Mask 15 selects all four digits; 0x3210 holds the starting values of digit below, one per
    // nibble with digit[0] in the lowest.
    _7SEG_put_led(fd, 15, 0x3210);
    LCD_ClearScreen(fd);
    LCD_printf(fd, "LED/DIP_SW test\n\n");
    LCD_printf(fd, "The 7SEG inc\n");
    LCD_printf(fd, "1111 per sec\n\n");
    LCD_printf(fd, "Change DIP_SW  \n");
    LCD_printf(fd, "and see the    \n");
    LCD_printf(fd, "change on the  \n");
    LCD_printf(fd, "HUHU LED\n\n");
    LCD_printf(fd, "Any Key to stop\n\n");

    uint8_t digit[4] = {0, 1, 2, 3};
    uint16_t key = 0;
    while (KEYPAD_get_key(fd, &key) != 1) {
        uint8_t sw = 0;
        DIPSW_get_sw(fd, &sw);
        uint8_t step = 1;
        for (int n = 0; n < 8; ++n) {
            // The switch pattern goes out with one bit cleared: with sw 0xFF the first two writes
            // are 0xFE and 0xFD. A switch that is off keeps its bit at 0 throughout.
            HUHU_put_led(fd, (uint8_t)(sw & ~step));
            step = (uint8_t)(step << 1);
            // Eight delays of 125 ms make up the one second between two counts of the digits.
            Delay(125);
        }
        for (int n = 0; n < 4; ++n) {
            // Mask 1 << n addresses one digit at a time, and the remainder by 10 turns 9 into 0
            // without a carry, so the digits run independently.
            _7SEG_put_led(fd, 1 << n, digit[n] % 10);
            ++digit[n];
        }
    }

    (void)ioctl(fd, LEDTEST_END, 0);
    return 1;
}

/* A choice on the camera screens: the low byte of the entry; no entry is read again. */
static uint8_t read_choice(int fd)
{
    uint8_t choice;
    // The bounds 0 and 15 are not enforced by GetIntNumRange: 17 comes back as 17, and 257 as 1.
    // The end of input gives 0, so this loop cannot spin on a closed input.
    do
        choice = GetIntNumRange(fd, 0, 15);
    while (choice == NO_ENTRY);
    return choice;
}

static void show_address_block(int fd)
{
    LCD_printf(fd, " connect IP :\n");
    LCD_printf(fd, "%s\n", GetIPString());
    LCD_printf(fd, "Set up : \n");
    LCD_printf(fd, " a.PC App\n");
    LCD_printf(fd, " b.Connect Eth\n\n");
}

/* Shows the start prompt and reads it; answers whether the operator chose 1 (start). */
static bool ask_start(int fd)
{
    LCD_printf(fd, "1   : Start\n");
    LCD_printf(fd, "Any : Stop\n");
    return read_choice(fd) == 1;
}

/* Where a camera screen sends the pictures. */
enum ImageTarget { IMAGES_TO_LCD, IMAGES_TO_PC, IMAGES_TO_PC_AND_LCD };

/* The start prompt of a camera screen, and on 1 the pictures to the target with the cursor
   hidden; the screen is cleared after. Answers the run's result, 1 when it did not start. */
static int start_images(int fd, enum ImageTarget target)
{
    int result = 1;
    if (ask_start(fd)) {
        LCD_EnableCursor(fd, 0);
        // The comparison becomes the lcd argument: 1 to show the pictures on the LCD as well, 0
        // for the PC alone.
        result = target == IMAGES_TO_LCD
                     ? ProcessImageDirectToLCD(fd)
                     : ProcessImageFromEthernetToPC(fd, target == IMAGES_TO_PC_AND_LCD);
    }
    // Runs on both paths, so the cursor is on again whether or not pictures were started.
    LCD_EnableCursor(fd, 1);
    LCD_ClearScreen(fd);
    return result;
}

static int CCM_direct_to_LCD(int fd)
{
    LCD_ClearScreen(fd);
    LCD_printf(fd, "Image to LCD...\n");
    int result = start_images(fd, IMAGES_TO_LCD);
    // Printed after start_images has cleared the screen, so the closing text is not wiped with the
    // prompt.
    LCD_printf(fd, "\n\nEOF CCM to LCD\n");
    return result;
}

int CCM_FromEthernetToPC(int fd)
{
    LCD_ClearScreen(fd);
    LCD_printf(fd, "Image to PC...\n");
    show_address_block(fd);
    int result = start_images(fd, IMAGES_TO_PC);
    LCD_printf(fd, "\n\nEOF CCM to PC\n");
    return result;
}

static int CCM_ToPCandLCD(int fd)
{
    LCD_ClearScreen(fd);
    LCD_printf(fd, "Image to ...\n");
    LCD_printf(fd, " PC & LCD\n");
    show_address_block(fd);
    int result = start_images(fd, IMAGES_TO_PC_AND_LCD);
    LCD_printf(fd, "\n\nEOF CCM to \n");
    LCD_printf(fd, "    PC and LCD\n");
    return result;
}

// The menu is drawn again after each camera screen, and the results of those screens are dropped:
// the answer is 1 however they ended.
int Test_CCM(int fd)
{
    bool done = false;
    while (!done) {
        LCD_ClearScreen(fd);
        LCD_printf(fd, "CCM Test....\n");
        LCD_printf(fd, " 1 : to LCD\n");
        LCD_printf(fd, " 2 : ETH to PC\n");
        LCD_printf(fd, " 3 : PC and LCD\n");
        LCD_printf(fd, "Any : Stop\n");
        switch (read_choice(fd)) {
        case 1:
            CCM_direct_to_LCD(fd);
            break;
        case 2:
            CCM_FromEthernetToPC(fd);
            break;
        case 3:
            CCM_ToPCandLCD(fd);
            break;
        // Other numbers leave the menu, including the 0 that stands for the end of input.
        default:
            done = true;
            break;
        }
    }
    LCD_ClearScreen(fd);
    LCD_printf(fd, "\n\nEOF CCM Test\n");
    return 1;
}

int Test_CODEC(int fd)
{
    LCD_ClearScreen(fd);
    LCD_printf(fd, "CODEC Test...\n\n");
    LCD_printf(fd, " 0:Quit\n");
    LCD_printf(fd, " 1:Record Start\n");
    LCD_printf(fd, " 2:Play Start\n");
    LCD_printf(fd, " 3:Record/Play\n     Stop\n");

    int cfd = OpenDevice(TOBRIN_CODEC_NODE);
    // OpenDevice has already reported the failure, and there is no descriptor to close.
    if (cfd < 0)
        return -1;

    bool quit = false;
    while (!quit) {
        uint8_t choice;
        do
            choice = GetIntNumRange(fd, 0, 9);
        while (choice == NO_ENTRY);
        switch (choice) {
        // The end of input arrives here as 0 too. Both directions are stopped before the device is
        // closed, as either may still be running.
        case 0:
            quit = true;
            (void)ioctl(cfd, CODEC_REC_STOP, 0);
            (void)ioctl(cfd, CODEC_PLAY_STOP, 0);
            break;
        case 1:
            LCD_printf(fd, " Start Recording \n");
            (void)ioctl(cfd, CODEC_REC_START, 0);
            break;
        case 2:
            LCD_printf(fd, " Start Playing \n");
            (void)ioctl(cfd, CODEC_PLAY_START, 0);
            break;
        case 3:
            LCD_printf(fd, " Stop Rec/Play \n");
            (void)ioctl(cfd, CODEC_REC_STOP, 0);
            (void)ioctl(cfd, CODEC_PLAY_STOP, 0);
            break;
        // Numbers without a menu row are ignored and the next entry is read; the menu is not
        // printed again.
        default:
            break;
        }
    }
    close(cfd);
    LCD_ClearScreen(fd);
    LCD_printf(fd, "\n\nEOF CODEC Test\n");
    return 1;
}
