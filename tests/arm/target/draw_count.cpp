// Runs one frame renderer N times on a test frame, for instruction counts under qemu-arm:
//   draw_count table|per-dot N
// The count of N calls minus the count of 0 calls, over N, is the cost of one frame.
//   draw_count check
// draws test frames with both forms and fails unless the two bitmaps are the same.
#include "ccm.h"
#include "draw_per_dot.h"
#include "tobrin/byteorder.h"
#include "tobrin/camera.h"
#include "tobrin/panel.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{

/* Word-aligned like imgbuf, so that the counts are those of the board's own frames. */
alignas(4) uint8_t frame[CCM_MAX_FRAME_SIZE];
uint8_t per_dot_bitmap[LCD_BITMAP_SIZE];

void fill_frame(uint32_t seed)
{
    for (uint32_t i = 0; i < CCM_MAX_FRAME_SIZE; ++i)
        frame[i] = (uint8_t)(i * 7u + i / 320u + seed * 13u);
}

void set_size(uint8_t *ccm, uint16_t width, uint16_t height)
{
    memset(ccm, 0, CCM_CONTROL_SIZE);
    tobrin_put_le16(ccm + CCM_OFF_WIDTH, width);
    tobrin_put_le16(ccm + CCM_OFF_HEIGHT, height);
    ccm[CCM_OFF_STATUS] = CCM_STATUS_READY;
}

/* The frame sizes that take the renderer's different paths: full, short, none, narrow;
 * a width that is not a multiple of four, and a frame that starts off a word boundary (a
 * short one, so that its window stays inside the buffer). */
int check_forms(void)
{
    static const uint16_t sizes[][3] = {{320, 240, 0}, {320, 100, 0}, {320, 0, 0},   {136, 128, 0},
                                        {160, 120, 0}, {200, 384, 0}, {321, 239, 0}, {320, 100, 1}};
    int failures = 0;
    uint32_t seed = 0;
    for (const auto &size : sizes) {
        uint8_t ccm[CCM_CONTROL_SIZE];
        set_size(ccm, size[0], size[1]);
        fill_frame(seed++);
        memset(ImageInfo, 0xA5, sizeof ImageInfo);
        memset(per_dot_bitmap, 0x5A, sizeof per_dot_bitmap);
        DrawRawDataToLCD(-1, frame + size[2], ccm);
        draw_per_dot(-1, frame + size[2], ccm, per_dot_bitmap);
        if (memcmp(ImageInfo, per_dot_bitmap, sizeof ImageInfo) != 0) {
            printf("bitmaps differ for a %ux%u frame at offset %u\n", (unsigned)size[0],
                   (unsigned)size[1], (unsigned)size[2]);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "check") == 0)
        return check_forms();
    if (argc != 3 || (strcmp(argv[1], "table") != 0 && strcmp(argv[1], "per-dot") != 0)) {
        fprintf(stderr, "usage: draw_count table|per-dot N | check\n");
        return 2;
    }
    char *end = nullptr;
    long n = strtol(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || n < 0) {
        fprintf(stderr, "draw_count: not a count: %s\n", argv[2]);
        return 2;
    }
    /* A 320 x 240 frame with every grey band, as the camera delivers it. */
    fill_frame(0);
    uint8_t ccm[CCM_CONTROL_SIZE];
    set_size(ccm, 320, 240);

    /* No panel device here: the bitmap command fails at once, the same for both forms. */
    const int no_panel = -1;
    const bool table = strcmp(argv[1], "table") == 0;
    for (long i = 0; i < n; ++i) {
        if (table)
            DrawRawDataToLCD(no_panel, frame, ccm);
        else
            draw_per_dot(no_panel, frame, ccm, per_dot_bitmap);
    }
    return 0;
}
