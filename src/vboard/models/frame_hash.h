// The 64-bit FNV-1a hash that names a camera frame or an LCD picture in the trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vboard
{

constexpr std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

} // namespace vboard
