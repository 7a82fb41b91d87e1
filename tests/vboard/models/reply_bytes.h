// Test helpers for device replies: what a program's argument buffer holds after a call,
// starting from 0xff everywhere so that bytes a model never filled stand out.
#pragma once

#include <cstdint>
#include <vector>

#include "models/device_model.h"
#include "tobrin/ioctl_code.h"

namespace vboard_test {

using Bytes = std::vector<std::uint8_t>;

// The argument buffer of a read-direction request after the reply was copied into it,
// as a kernel copies out exactly the encoded size.
inline Bytes argument_after(std::uint32_t request, const vboard::DeviceReply &reply)
{
    Bytes buffer(tobrin_ioc_size(request), 0xff);
    for (std::size_t i = 0; i < buffer.size() && i < reply.out.size(); ++i) {
        buffer[i] = reply.out[i];
    }
    return buffer;
}

} // namespace vboard_test
