// Camera imaging: the PC address, the capture session on /dev/cmos, rendering a frame on
// the LCD, the camera-to-LCD viewer and the camera-to-PC stream.
#pragma once

#include "tobrin/camera.h"
#include "tobrin/panel.h"

#include <stdint.h>

/* The PC's IPv4 address in network order; only the command line changes it. */
extern uint8_t hostIP[4];
/* The text buffer of GetIPString: "255.255.255.255" and its NUL. */
extern char ip[16];
/* One frame, one byte a pixel, rows of width bytes. */
extern uint8_t imgbuf[CCM_MAX_FRAME_SIZE];
/* The LCD bitmap: 2048 little-endian words, eight 2-bit dots each. */
extern uint8_t ImageInfo[LCD_BITMAP_SIZE];

/* A frame read gives up after this many failed reads in a row. */
#define CCM_READ_FAILURES_MAX 64

const char *GetIPString(void);

/* CCM_START with the record; 1 when the camera started with a frame that fits imgbuf. */
int CCM_start(int cfd, uint8_t *ccm, uint32_t *frame_size);
/* Reads one frame of frame_size bytes into imgbuf; answers the bytes delivered. */
uint32_t CCM_read_frame(int cfd, uint32_t frame_size);

/* Draws the 128 x 128 window of frame (imgbuf or a buffer of the same size) on the LCD. */
int DrawRawDataToLCD(int fd, const uint8_t *frame, const uint8_t *ccm);

int ProcessImageDirectToLCD(int fd);
int call_socket(int port);
int ProcessImageFromEthernetToPC(int fd, int lcd);
