// The per-dot renderer: one byte, one comparison chain and one shift per dot.
#include "draw_per_dot.h"

#include "tobrin/byteorder.h"
#include "tobrin/camera.h"
#include "tobrin/panel.h"

#include <sys/ioctl.h>

int draw_per_dot(int fd, const uint8_t *frame, const uint8_t *ccm, uint8_t *bitmap)
{
    const uint32_t width = tobrin_get_le16(ccm + CCM_OFF_WIDTH);
    const uint32_t height = tobrin_get_le16(ccm + CCM_OFF_HEIGHT);
    uint32_t w = 0;
    uint32_t dots = 0;
    uint32_t word = 0;
    for (uint32_t y = 0; y < LCD_HEIGHT; ++y) {
        const uint32_t start = y * width;
        for (uint32_t x = 0; x < LCD_WIDTH; ++x) {
            uint32_t offset = start + 8 + x;
            /* A row past the frame, or one whose window leaves the buffer, reads as 255. */
            bool inside = y < height && start + 8 + LCD_WIDTH <= CCM_MAX_FRAME_SIZE;
            uint8_t byte = inside ? frame[offset] : 255;
            uint32_t level;
            if (byte < 32)
                level = 3;
            else if (byte < 64)
                level = 2;
            else if (byte < 128)
                level = 1;
            else
                level = 0;
            word += level << (2 * dots);
            if (++dots == 8) {
                tobrin_put_le16(bitmap + 2 * w, (uint16_t)word);
                ++w;
                dots = 0;
                word = 0;
            }
        }
    }
    (void)ioctl(fd, LCD_DRAW_BITMAP, bitmap);
    return 1;
}
