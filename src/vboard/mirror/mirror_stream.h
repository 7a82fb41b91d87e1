// The mirror stream of vemo-mirror (docs/mirror.md), read on the PC: bus frames
// (bus_protocol.h), a greeting first, then each device operation as the shim would send it
// followed by a BUS_REPLY with its answer, the board time (value, microseconds) and the
// program's descriptor (request).
#pragma once

#include "models/device_model.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vboard::mirror
{

// One operation of the program and its answer.
struct MirrorOp {
    std::uint8_t type = 0;        // BUS_OPEN, BUS_CLOSE, BUS_IOCTL, BUS_READ, BUS_WRITE, BUS_SLEEP
    std::uint8_t bus = 0;         // open: the device's bus number
    std::uint32_t request = 0;    // ioctl: the request as passed
    std::uint64_t value = 0;      // open: flags; ioctl: the argument; read, write: count; sleep: us
    std::vector<std::uint8_t> in; // ioctl: the bytes the program wrote; write: the bytes
    int fd = -1;                  // the program's descriptor (-1 for a sleep)
    std::int32_t ret = 0;         // the answer: a count, a descriptor, or -errno
    BoardTime t = 0;              // board time of the answer (of the start, for a sleep)
    std::vector<std::uint8_t> out;          // ioctl: the bytes handed back; read: its bytes
    std::optional<std::uint64_t> read_hash; // read without its bytes: the frame's hash so far
};

// Takes the stream as it comes, in pieces of any size.
class MirrorReader
{
  public:
    // Adds bytes; the operations completed by them go to ops. An empty string, or what is
    // wrong with the stream (after which nothing more is read).
    std::string feed(std::span<const std::uint8_t> bytes, std::vector<MirrorOp> &ops);

    bool greeted() const { return greeted_; }
    // The build sends whole camera frames (TOBRIN_MIRROR_FRAMES).
    bool whole_frames() const { return whole_frames_; }
    // Operations the board dropped for want of room, as it last said.
    std::uint64_t dropped() const { return dropped_; }
    // A request whose reply has not come (the stream ended between the two).
    bool pending() const { return pending_.has_value(); }

  private:
    std::string take(const std::uint8_t *body, std::uint32_t len, std::vector<MirrorOp> &ops);

    std::vector<std::uint8_t> buffer_;
    std::string error_;
    bool greeted_ = false;
    bool whole_frames_ = false;
    std::uint64_t dropped_ = 0;
    std::optional<MirrorOp> pending_;
};

} // namespace vboard::mirror
