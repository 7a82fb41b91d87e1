// The camera device /dev/cmos: its requests and the 8-byte CcmControl record, which is
// also the message the PC App sends over TCP.
#pragma once

#include "tobrin/ioctl_code.h"

#define TOBRIN_CAMERA_NODE "/dev/cmos"

constexpr uint32_t CAMERA_IOC_TYPE = 'n';

/* CcmControl: 8 bytes, little-endian. */
constexpr uint32_t CCM_CONTROL_SIZE = 8;
constexpr uint32_t CCM_OFF_COMMAND = 0;
constexpr uint32_t CCM_OFF_OPTION = 1;
constexpr uint32_t CCM_OFF_WIDTH = 2;  /* 16-bit */
constexpr uint32_t CCM_OFF_HEIGHT = 4; /* 16-bit */
constexpr uint32_t CCM_OFF_SETTING = 6;
constexpr uint32_t CCM_OFF_STATUS = 7;

/* Values of the status byte after CCM_GET_STATUS. */
constexpr uint8_t CCM_STATUS_READY = 2; /* a frame can be read */
constexpr uint8_t CCM_STATUS_WAIT = 3;  /* the viewer pauses before the next poll */

/* Commands of the PC App's message (byte 0). */
constexpr uint8_t CCM_CMD_START = 0;
constexpr uint8_t CCM_CMD_STOP = 1; /* any other value asks for one frame */

/* The PC App's TCP port: the board program connects to it at its PC address and streams
 * frames on that connection. */
constexpr uint16_t TOBRIN_PC_PORT = 20000;

/* The largest frame the board program can hold. */
constexpr uint32_t CCM_MAX_FRAME_SIZE = 76800;

constexpr uint32_t CCM_START = tobrin_iowr(CAMERA_IOC_TYPE, 0x00, CCM_CONTROL_SIZE);
constexpr uint32_t CCM_STOP = tobrin_io(CAMERA_IOC_TYPE, 0x01);
constexpr uint32_t CCM_CAPTURE = tobrin_iow(CAMERA_IOC_TYPE, 0x02, CCM_CONTROL_SIZE);
constexpr uint32_t CCM_GET_STATUS = tobrin_ior(CAMERA_IOC_TYPE, 0x03, CCM_CONTROL_SIZE);

static_assert(CCM_START == 0xC0086E00u);
static_assert(CCM_STOP == 0x00006E01u);
static_assert(CCM_CAPTURE == 0x40086E02u);
static_assert(CCM_GET_STATUS == 0x80086E03u);
static_assert(CCM_OFF_HEIGHT == CCM_OFF_WIDTH + 2);
static_assert(CCM_OFF_STATUS + 1 == CCM_CONTROL_SIZE);
static_assert(tobrin_ioc_size(CCM_START) == CCM_CONTROL_SIZE);
static_assert(tobrin_ioc_size(CCM_GET_STATUS) == CCM_CONTROL_SIZE);
static_assert(CCM_MAX_FRAME_SIZE == 320u * 240u);

inline constexpr TobrinRequestName CAMERA_REQUEST_NAMES[] = {
    {CCM_START, "CCM_START"},
    {CCM_STOP, "CCM_STOP"},
    {CCM_CAPTURE, "CCM_CAPTURE"},
    {CCM_GET_STATUS, "CCM_GET_STATUS"},
};
