// Device and request names for traces and fault rules.
#include "device_names.h"

#include "bus_protocol.h"
#include "tobrin/camera.h"
#include "tobrin/codec.h"
#include "tobrin/panel.h"

#include <span>

namespace vboard
{

namespace
{

// Translates device and request numbers to names and back by searching the tables of the device
// headers. Both request lookups go through request_table, where an unlisted device gets an empty
// span, so they find nothing without a check of their own.
std::span<const TobrinRequestName> request_table(int dev)
{
    switch (dev) {
    case BUS_DEV_LCD:
        return PANEL_REQUEST_NAMES;
    case BUS_DEV_CMOS:
        return CAMERA_REQUEST_NAMES;
    case BUS_DEV_CODEC:
        return CODEC_REQUEST_NAMES;
    default:
        return {};
    }
}

} // namespace

std::optional<int> device_from_name(std::string_view name)
{
    // This relies on the device numbers running without gaps from BUS_DEV_LCD up to BUS_DEV_COUNT.
    for (int dev = BUS_DEV_LCD; dev < BUS_DEV_COUNT; ++dev)
        if (name == bus_dev_name(dev))
            return dev;
    return std::nullopt;
}

const char *device_name(int dev)
{
    const char *name = bus_dev_name(dev);
    // The fallback means callers get a printable string for whatever number they pass.
    return name ? name : "board";
}

const char *request_name(int dev, std::uint32_t request)
{
    for (const auto &entry : request_table(dev))
        if (entry.req == request)
            return entry.name;
    return nullptr;
}

std::optional<std::uint32_t> request_from_name(int dev, std::string_view name)
{
    for (const auto &entry : request_table(dev))
        if (name == entry.name)
            return entry.req;
    return std::nullopt;
}

} // namespace vboard
