// The interface every device model of the virtual board implements. A model holds what
// the hardware holds and answers one operation at a time; it does no I/O of its own.
#pragma once

#include "models/reply_extra.h"

#include <algorithm>
#include <array>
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

// The bytes an operation hands back to the program: an ioctl's record, kept here (no request
// of the three devices reads more than KEPT bytes), or a read's data, a view of what the
// model holds, valid until the model's next operation. Neither allocates.
class ReplyBytes
{
  public:
    using value_type = std::uint8_t;
    using const_iterator = const std::uint8_t *;
    using iterator = const_iterator;
    static constexpr std::size_t KEPT = 16;

    // A copy of bytes; more than KEPT are kept in memory of their own.
    void assign(std::span<const std::uint8_t> bytes);
    // Room for n bytes of the reply's own, zeroed, to be filled through data().
    std::uint8_t *make(std::size_t n);
    // A view of bytes the model holds.
    void view(std::span<const std::uint8_t> held)
    {
        larger_.clear();
        view_ = held.data();
        size_ = held.size();
    }
    // Keeps the first n bytes at most.
    void truncate(std::size_t n) { size_ = n < size_ ? n : size_; }
    void clear() { size_ = 0; }

    std::span<const std::uint8_t> bytes() const { return {data(), size_}; }
    const std::uint8_t *data() const;
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size_; }
    std::uint8_t operator[](std::size_t i) const { return data()[i]; }

    friend bool operator==(const ReplyBytes &a, const std::vector<std::uint8_t> &b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

  private:
    std::array<std::uint8_t, KEPT> kept_{};
    std::vector<std::uint8_t> larger_;
    const std::uint8_t *view_ = nullptr; // set: the bytes are the model's
    std::size_t size_ = 0;
};

// What one device operation gives back to the program.
struct DeviceReply {
    int ret = 0;          // the result the program sees; -errno on failure
    ReplyBytes out;       // bytes handed back: ioctl read-direction data or read data
    bool blocked = false; // the operation waits for a board event; ask again later
    ReplyExtra extra;     // decoded values for the trace line, if any
    // What the board does with the answer, as the model says it:
    bool not_yet = false;      // "nothing yet" (a status without a frame, a peek without a key):
                               // on the real clock it lingers while something is to come
    bool drew_picture = false; // the LCD shows a new picture (--lcd-frames keeps it)
    bool frame_read = false;   // a frame was read to its end (--key-after-frames counts them)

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

    // Answers prepared ahead: the requests whose answer the model can give before it is
    // asked, an answer that stays what it is until the program's next other request to the
    // device or a board event (a key poll that finds no key, a read of the switches), and
    // that answer now, without acting on it (nullopt when it has none now).
    virtual std::span<const std::uint32_t> requests_answered_ahead() const { return {}; }
    virtual std::optional<DeviceReply> answer_ahead(std::uint32_t request) const
    {
        (void)request;
        return std::nullopt;
    }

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
