// The board's three devices, listed once: the name that traces, fault rules and messages
// use, the node the program opens, the device's number on the virtual board's bus and its
// request table. Everything that names a device takes it from here.
#pragma once

#include "tobrin/camera.h"
#include "tobrin/codec.h"
#include "tobrin/panel.h"

#include <stddef.h>
#include <stdint.h>

// A device of the board, also the index of its row in TOBRIN_DEVICES.
enum class DeviceId : uint8_t { panel, camera, codec };

constexpr size_t TOBRIN_DEVICE_COUNT = 3;

struct TobrinDevice {
    DeviceId id;
    const char *name; // "lcd", "cmos", "codec": in traces, fault rules and messages
    const char *node; // the device node the program opens
    uint8_t bus;      // its number on the virtual board's bus; 0 there means no device
    const TobrinRequestName *requests;
    size_t request_count;
};

inline constexpr TobrinDevice TOBRIN_DEVICES[TOBRIN_DEVICE_COUNT] = {
    {DeviceId::panel, "lcd", TOBRIN_PANEL_NODE, 1, PANEL_REQUEST_NAMES,
     sizeof PANEL_REQUEST_NAMES / sizeof PANEL_REQUEST_NAMES[0]},
    {DeviceId::camera, "cmos", TOBRIN_CAMERA_NODE, 2, CAMERA_REQUEST_NAMES,
     sizeof CAMERA_REQUEST_NAMES / sizeof CAMERA_REQUEST_NAMES[0]},
    {DeviceId::codec, "codec", TOBRIN_CODEC_NODE, 3, CODEC_REQUEST_NAMES,
     sizeof CODEC_REQUEST_NAMES / sizeof CODEC_REQUEST_NAMES[0]},
};

constexpr const TobrinDevice &tobrin_device(DeviceId id)
{
    return TOBRIN_DEVICES[(size_t)id];
}

static_assert(tobrin_device(DeviceId::panel).id == DeviceId::panel);
static_assert(tobrin_device(DeviceId::camera).id == DeviceId::camera);
static_assert(tobrin_device(DeviceId::codec).id == DeviceId::codec);

// The device with a bus number, or null (0 and unknown numbers).
constexpr const TobrinDevice *tobrin_device_of_bus(uint32_t bus)
{
    for (const TobrinDevice &d : TOBRIN_DEVICES)
        if (bus != 0 && d.bus == bus)
            return &d;
    return 0;
}

// Whether the len bytes at text are exactly the NUL-terminated name.
constexpr bool tobrin_name_is(const char *name, const char *text, size_t len)
{
    size_t i = 0;
    for (; i < len; ++i)
        if (name[i] == 0 || name[i] != text[i])
            return false;
    return name[i] == 0;
}

// The device a name of len bytes stands for, or null.
constexpr const TobrinDevice *tobrin_device_named(const char *text, size_t len)
{
    for (const TobrinDevice &d : TOBRIN_DEVICES)
        if (tobrin_name_is(d.name, text, len))
            return &d;
    return 0;
}

// The readable name of a request of the device, or null when it has none.
constexpr const char *tobrin_request_name(const TobrinDevice &d, uint32_t request)
{
    for (size_t i = 0; i < d.request_count; ++i)
        if (d.requests[i].req == request)
            return d.requests[i].name;
    return 0;
}

// The request of the device that a name of len bytes stands for, or null.
constexpr const TobrinRequestName *tobrin_request_named(const TobrinDevice &d, const char *text,
                                                        size_t len)
{
    for (size_t i = 0; i < d.request_count; ++i)
        if (tobrin_name_is(d.requests[i].name, text, len))
            return &d.requests[i];
    return 0;
}
