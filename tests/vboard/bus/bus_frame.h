// A bus message as the bytes of one frame (length prefix, header, data), for tests that
// speak to the bus or check its encoding.
#pragma once

#include "bus_protocol.h"

#include <cstdint>
#include <vector>

namespace vboardtest
{

inline std::vector<std::uint8_t> bus_frame(const BusMessage &m)
{
    std::vector<std::uint8_t> bytes(BUS_FRAME_HEADER_SIZE);
    bus_encode_header(bytes.data(), &m);
    if (m.data_len > 0)
        bytes.insert(bytes.end(), m.data, m.data + m.data_len);
    return bytes;
}

} // namespace vboardtest
