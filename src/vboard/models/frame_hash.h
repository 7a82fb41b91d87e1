// The 64-bit FNV-1a hash that names a camera frame or an LCD picture in the trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vboard {

constexpr std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

// A hash as the trace writes it: 16 lower-case hex digits.
inline std::string hash_hex(std::uint64_t h)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, h >>= 4) {
        s[static_cast<std::size_t>(i)] = digits[h & 0xF];
    }
    return s;
}

} // namespace vboard
