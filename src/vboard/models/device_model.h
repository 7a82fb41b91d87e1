// The interface every device model of the virtual board implements. A model holds what
// the hardware holds and answers one operation at a time; it does no I/O of its own.
#pragma once

#include "models/reply_extra.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vboard
{

// Board clock, in microseconds since the board started.
using BoardTime = std::uint64_t;

// What one device operation gives back to the program.
struct DeviceReply {
    int ret = 0;                   // the result the program sees; -errno on failure
    std::vector<std::uint8_t> out; // bytes handed back: ioctl read-direction data or read data
    bool blocked = false;          // the operation waits for a board event; ask again later
    ReplyExtra extra;              // decoded values for the trace line, if any

    static DeviceReply ok(int value = 0) { return DeviceReply{value, {}, false, {}}; }
    // Success, with what the trace line shows of it.
    static DeviceReply ok_with(ReplyExtra extra)
    {
        return DeviceReply{0, {}, false, std::move(extra)};
    }
    static DeviceReply fail(int err) { return DeviceReply{-err, {}, false, {}}; }
    static DeviceReply wait() { return DeviceReply{0, {}, true, {}}; }
};

// What every device shares lives here: the count of open descriptors (the first open and the
// last close are the model's to act on, as a driver's open and release are), EBADF for a
// request on a device that is not open, and EINVAL for read and write on a device that has
// no data path.
class DeviceModel
{
  public:
    virtual ~DeviceModel() = default;

    DeviceReply open(BoardTime now);
    DeviceReply close(BoardTime now);

    // request: the number as the program passed it. in: the argument bytes the program
    // wrote (request direction includes write), exactly the size encoded in the request.
    // arg: the integer argument of a request without data. For a request whose direction
    // includes read, a successful reply carries exactly the encoded size in out.
    DeviceReply ioctl(std::uint32_t request, std::span<const std::uint8_t> in, unsigned long arg,
                      BoardTime now);
    virtual DeviceReply read(std::size_t count, BoardTime now);
    virtual DeviceReply write(std::span<const std::uint8_t> data, BoardTime now);

    // The next board time at which this model's state changes by itself (a camera frame
    // becoming ready), so that a virtual clock can jump there; nullopt if none.
    virtual std::optional<BoardTime> next_event(BoardTime now) const
    {
        (void)now;
        return std::nullopt;
    }

    bool is_open() const { return opens_ > 0; }

  protected:
    // A request on an open device, as ioctl above.
    virtual DeviceReply handle_ioctl(std::uint32_t request, std::span<const std::uint8_t> in,
                                     unsigned long arg, BoardTime now) = 0;
    virtual void first_open(BoardTime) {}
    virtual void last_close(BoardTime) {}

  private:
    int opens_ = 0;
};

} // namespace vboard
