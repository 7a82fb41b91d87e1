// Bytes and request numbers written as the board's trace writes them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace testsupport
{

// Lower-case hex, two digits a byte: the "in" and "out" fields of the trace.
std::string hex(std::span<const std::uint8_t> bytes);

// A request number as "0x%08x": the "req" field of the trace.
std::string request_hex(std::uint32_t request);

} // namespace testsupport
