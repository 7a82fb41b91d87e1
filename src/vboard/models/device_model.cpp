// The part of every device model that is the same for all three devices.
#include "models/device_model.h"

#include <cerrno>

namespace vboard
{

// Counts open descriptors, so that first_open runs only when the count leaves zero and last_close
// only when it returns there. ioctl passes a request to handle_ioctl only while the count is above
// zero. read and write fail with EINVAL unless a model overrides them.
DeviceReply DeviceModel::open(BoardTime now)
{
    if (opens_++ == 0) {
        first_open(now);
    }
    return DeviceReply::ok();
}

DeviceReply DeviceModel::close(BoardTime now)
{
    // A close without an open must not take the count below zero, or the next open would miss
    // first_open.
    if (opens_ == 0) {
        return DeviceReply::fail(EBADF);
    }
    if (--opens_ == 0) {
        last_close(now);
    }
    return DeviceReply::ok();
}

DeviceReply DeviceModel::ioctl(std::uint32_t request, std::span<const std::uint8_t> in,
                               unsigned long arg, BoardTime now)
{
    if (opens_ == 0) {
        return DeviceReply::fail(EBADF);
    }
    return handle_ioctl(request, in, arg, now);
}

DeviceReply DeviceModel::read(std::size_t, BoardTime)
{
    return DeviceReply::fail(EINVAL);
}

DeviceReply DeviceModel::write(std::span<const std::uint8_t>, BoardTime)
{
    return DeviceReply::fail(EINVAL);
}

} // namespace vboard
