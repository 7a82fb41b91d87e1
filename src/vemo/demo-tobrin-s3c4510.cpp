// The program entry: command line, PC address, and the test menu.
#include "demo-tobrin-s3c4510.h"

#include "ccm.h"
#include "test.h"
#include "tobrin/panel.h"
#include "tobrin_lib.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

const TestEntry function[3] = {
    {Test_LED, "LED/DIP_SW"},
    {Test_CCM, "CCM-(Image)"},
    {Test_CODEC, "CODEC"},
};

static const unsigned function_count = sizeof function / sizeof function[0];

int SetupHostIP(const char *text)
{
    uint8_t parts[4] = {0, 0, 0, 0};
    unsigned count = 0;
    /* Held at 256 once above 255, so a part of any length never overflows. */
    unsigned value = 0;
    for (const char *p = text;; ++p) {
        if (*p >= '0' && *p <= '9') {
            value = value * 10u + (unsigned)(*p - '0');
            if (value > 255u)
                value = 256u;
        } else if (*p == '.' || *p == '\0') {
            if (value > 255u || count == 4)
                return 0;
            parts[count++] = (uint8_t)value;
            value = 0;
            if (*p == '\0')
                break;
        } else {
            return 0;
        }
    }
    for (unsigned i = 0; i < count; ++i)
        hostIP[i] = parts[i];
    return count == 4 ? 1 : 0;
}

[[noreturn]] static void usage(void)
{
    fflush(stdout);
    fputs("Usage: vemo  [-i hostip] [-h\n", stderr);
    fflush(NULL);
    exit(1);
}

[[noreturn]] static void error_exit(const char *message)
{
    printf("%s", message);
    printf("Useage: vemo [-i hostip] [-h]\n");
    printf("hostip = %s\n", GetIPString());
    exit(1);
}

static int Process(void)
{
    int fd = OpenDevice(TOBRIN_PANEL_NODE);
    if (fd < 0)
        return -1;

    bool quit = false;
    while (!quit) {
        LCD_ClearScreen(fd);
        LCD_printf(fd, "Test Prog V1.0\n\n");
        unsigned counter;
        for (counter = 0; counter < function_count; ++counter)
            LCD_printf(fd, " %1X:%s\n", counter, function[counter].name);
        LCD_printf(fd, "\nQuit Test '#'\nInput Test Num:");

        /* "#" and the end of input quit; a number runs the row of its low byte. */
        for (;;) {
            uint8_t choice = NO_ENTRY;
            EntryKind kind = GetEntry(fd, &choice);
            if (kind == ENTRY_QUIT || kind == ENTRY_END) {
                quit = true;
                break;
            }
            if (kind != ENTRY_NUMBER || choice == NO_ENTRY || choice >= counter)
                continue;
            KEYPAD_clear_buffer(fd);
            LCD_ClearScreen(fd);
            LCD_printf(fd, "Testing %s", function[choice].name);
            (void)function[choice].handler(fd);
            LCD_printf(fd, "\nAny Key To Ret:");
            WaitChar(fd);
            break;
        }
    }

    LCD_printf(fd, "\n\n\nQuit Test Prog\n");
    close(fd);
    return 0;
}

#ifdef main
/* The test build renames the entry so that a test binary can link this file. */
int main(int argc, char **argv);
#endif

int main(int argc, char **argv)
{
    (void)argc; /* the argument vector ends with its null pointer */
    /* Each line reaches the console as it is written, as on the board's serial line, also
     * when standard output is a pipe: the LED test's instructions show while it runs. */
    setvbuf(stdout, NULL, _IOLBF, BUFSIZ);
    if (argv[0] != NULL) {
        for (int k = 1; argv[k] != NULL; ++k) {
            const char *arg = argv[k];
            if (arg[0] != '-')
                continue;
            if (arg[1] == 'h')
                usage();
            if (arg[1] == 'i') {
                if (argv[k + 1] == NULL)
                    usage();
                ++k;
                if (!SetupHostIP(argv[k]))
                    error_exit("bad ip.\n");
            }
        }
    }
    printf("\nHostIP = %s\n", GetIPString());
    return Process();
}
