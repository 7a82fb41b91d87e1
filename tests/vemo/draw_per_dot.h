// The straightforward per-dot form of the frame renderer: the reference that the board's
// table-driven DrawRawDataToLCD is measured and checked against.
#pragma once

#include <stdint.h>

/* Renders the window of frame (a buffer of CCM_MAX_FRAME_SIZE bytes) into bitmap (4096
 * bytes) dot by dot, then issues the bitmap command on fd. Always answers 1. */
int draw_per_dot(int fd, const uint8_t *frame, const uint8_t *ccm, uint8_t *bitmap);
