// Device names ("lcd", "cmos", "codec") and the readable names of their requests, from the
// request tables of the device headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vboard
{

// The bus device number (BUS_DEV_LCD ...) of a device name; nullopt for another name.
std::optional<int> device_from_name(std::string_view name);

// "lcd", "cmos" or "codec"; "board" for anything else.
const char *device_name(int dev);

// The request's name in the device's table, or nullptr.
const char *request_name(int dev, std::uint32_t request);

// The request number of a name in the device's table.
std::optional<std::uint32_t> request_from_name(int dev, std::string_view name);

} // namespace vboard
