// Draws a number of frames with one renderer, for counting instructions under callgrind:
//   draw_instruction_count table|odd-width|per-dot [FRAMES]
// table and per-dot draw 320 x 240 frames; odd-width draws 321 x 239 frames with the board's
// renderer, whose rows then start off word boundaries and are read byte by byte.
#include "ccm.h"
#include "draw_per_dot.h"
#include "tobrin/byteorder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

int main(int argc, char **argv)
{
    const char *usage = "usage: draw_instruction_count table|odd-width|per-dot [FRAMES]\n";
    if (argc < 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    const bool table = std::strcmp(argv[1], "table") == 0;
    const bool odd_width = std::strcmp(argv[1], "odd-width") == 0;
    const bool per_dot = std::strcmp(argv[1], "per-dot") == 0;
    if (!table && !odd_width && !per_dot) {
        std::fprintf(stderr, "draw_instruction_count: unknown form '%s'\n", argv[1]);
        std::fputs(usage, stderr);
        return 2;
    }
    int frames = argc > 2 ? std::atoi(argv[2]) : 100;
    if (frames <= 0) {
        std::fprintf(stderr, "draw_instruction_count: FRAMES must be a positive number, not '%s'\n",
                     argv[2]);
        return 2;
    }
    std::vector<uint8_t> frame(CCM_MAX_FRAME_SIZE);
    std::mt19937 rng(7);
    for (auto &b : frame)
        b = static_cast<uint8_t>(rng());
    uint8_t record[CCM_CONTROL_SIZE] = {};
    tobrin_put_le16(record + CCM_OFF_WIDTH, odd_width ? 321 : 320);
    tobrin_put_le16(record + CCM_OFF_HEIGHT, odd_width ? 239 : 240);
    std::vector<uint8_t> bitmap(LCD_BITMAP_SIZE);
    unsigned sum = 0;
    for (int i = 0; i < frames; ++i) {
        frame[static_cast<size_t>(i) % frame.size()] ^= 0x5a;
        if (per_dot) {
            draw_per_dot(-1, frame.data(), record, bitmap.data());
            sum += bitmap[static_cast<size_t>(i) % LCD_BITMAP_SIZE];
        } else {
            DrawRawDataToLCD(-1, frame.data(), record);
            sum += ImageInfo[static_cast<size_t>(i) % LCD_BITMAP_SIZE];
        }
    }
    std::printf("%s: %d frames drawn (check %u)\n", argv[1], frames, sum);
    return 0;
}
