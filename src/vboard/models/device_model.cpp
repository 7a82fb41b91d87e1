// The part of every device model that is the same for all three devices.
#include "models/device_model.h"

#include <algorithm>
#include <cerrno>

namespace vboard
{

// Stores reply bytes and applies the open count that guards a device. Bytes sit in the fixed
// array, in the vector when larger, or in the model's memory, and data() works out which on each
// call, so a copied reply finds its own array. Opens and closes must balance for last_close() to
// run, and ioctl() reaches the model only while the count is above zero.
void ReplyBytes::assign(std::span<const std::uint8_t> bytes)
{
    std::copy(bytes.begin(), bytes.end(), make(bytes.size()));
}

std::uint8_t *ReplyBytes::make(std::size_t n)
{
    view_ = nullptr;
    size_ = n;
    if (n <= KEPT) {
        // data() chooses the vector whenever it is not empty, so a larger earlier reply must be
        // cleared here.
        larger_.clear();
        std::fill_n(kept_.begin(), n, std::uint8_t{0});
        return kept_.data();
    }
    larger_.assign(n, 0);
    return larger_.data();
}

const std::uint8_t *ReplyBytes::data() const
{
    if (view_)
        return view_;
    return larger_.empty() ? kept_.data() : larger_.data();
}

DeviceReply DeviceModel::open(BoardTime now)
{
    if (opens_++ == 0) {
        first_open(now);
    }
    return DeviceReply::ok();
}

DeviceReply DeviceModel::close(BoardTime now)
{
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
