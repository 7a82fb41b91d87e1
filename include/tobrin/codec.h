// The audio codec device /dev/codec: four requests without data.
#pragma once

#include "tobrin/ioctl_code.h"

// The four playback and recording requests of the codec, with their names for lookup by number or
// text.
#define TOBRIN_CODEC_NODE "/dev/codec"

constexpr uint32_t CODEC_IOC_TYPE = 'y';

// Without direction or size bits a request is type << 8 | number: 'y' is 0x79, so number 0x10
// gives 0x7910.
constexpr uint32_t CODEC_PLAY_START = tobrin_io(CODEC_IOC_TYPE, 0x00);
constexpr uint32_t CODEC_PLAY_STOP = tobrin_io(CODEC_IOC_TYPE, 0x01);
constexpr uint32_t CODEC_REC_START = tobrin_io(CODEC_IOC_TYPE, 0x10);
constexpr uint32_t CODEC_REC_STOP = tobrin_io(CODEC_IOC_TYPE, 0x11);

static_assert(CODEC_PLAY_START == 0x00007900u);
static_assert(CODEC_PLAY_STOP == 0x00007901u);
static_assert(CODEC_REC_START == 0x00007910u);
static_assert(CODEC_REC_STOP == 0x00007911u);

inline constexpr TobrinRequestName CODEC_REQUEST_NAMES[] = {
    {CODEC_PLAY_START, "CODEC_PLAY_START"},
    {CODEC_PLAY_STOP, "CODEC_PLAY_STOP"},
    {CODEC_REC_START, "CODEC_REC_START"},
    {CODEC_REC_STOP, "CODEC_REC_STOP"},
};
