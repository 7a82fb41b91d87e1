// The board's trace: one JSON object a line for every device operation and board event,
// written and flushed at once (with collapsing, once it is known whether it repeats). The board
// time t is printed in seconds with six decimals (whole microseconds), so that a virtual-clock run
// prints the same text every time. The trace is the one place that turns the models' decoded values
// into JSON fields.
#pragma once

#include "base/unique_fd.h"
#include "models/device_model.h"
#include "pc_link.h"
#include "tobrin/devices.h"
#include "trace_collapse.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vboard
{

struct TraceLine {
    BoardTime t = 0;
    std::optional<DeviceId> dev; // none: a board event
    const char *op = "";
    std::optional<std::uint32_t> req;                  // ioctl: the request as passed
    const char *name = nullptr;                        // ioctl: the request's name
    std::optional<std::uint64_t> arg;                  // ioctl without data: the integer argument
    std::optional<std::span<const std::uint8_t>> in;   // ioctl that writes
    std::optional<std::span<const std::uint8_t>> out;  // ioctl that reads
    std::optional<std::uint64_t> count;                // read, write
    std::optional<std::uint64_t> us;                   // sleep
    std::optional<int> code;                           // key
    std::optional<std::int64_t> ret;                   // device operations
    ReplyExtra extra;                                  // device operations: the model's values
    std::optional<std::uint8_t> value;                 // dip: the switches set
    bool dropped = false;                              // key: the key buffer was full
    std::optional<std::span<const std::uint8_t>> data; // read: the bytes (--trace-frames)
    const PcConnection *pc = nullptr;                  // connect: the addresses asked and used
};

// An operation the trace keeps (--trace-only DEV[:OP]): a device, or the board's events, and
// optionally one operation of it: the op ("read", "sleep") or one request (an ioctl's number).
struct TraceSelector {
    std::optional<DeviceId> dev; // none: the board's events
    std::string op;              // empty: every operation
    std::optional<std::uint32_t> request;
    bool matches(const TraceLine &line) const;
};

// What the trace writes: everything (the default), only the selected operations, and runs of
// repeated lines collapsed (trace_collapse.h).
struct TraceOptions {
    bool collapse = false;
    std::vector<TraceSelector> only; // empty: every operation
};

class Trace
{
  public:
    Trace() = default; // writes nowhere
    // Writes to file, a descriptor it owns from now on.
    explicit Trace(tobrin::base::UniqueFd file, TraceOptions options = {});
    // Writes what a collapsed trace still holds.
    ~Trace();
    Trace(const Trace &) = delete;
    Trace &operator=(const Trace &) = delete;

    // Formats the line with the next sequence number and writes it.
    void write(const TraceLine &line);
    // The text of one line without its line end; seq is the number it gets.
    static std::string format(std::uint64_t seq, const TraceLine &line);
    // The same after "t", without the closing brace: what tells two operations apart.
    static std::string fields(const TraceLine &line);

    // 0, or -errno of the first failed write. The trace holds whole lines only: a line that
    // could not be written whole is cut off a regular file (back to the end of the line
    // before), and no line follows a failed one.
    int error() const { return error_; }

  private:
    void put(const std::string &text);

    tobrin::base::UniqueFd file_;
    off_t whole_lines_end_ = 0; // in a regular file: where the last whole line ends
    bool seekable_ = false;
    TraceOptions options_;
    std::unique_ptr<TraceCollapser> collapser_;
    std::uint64_t seq_ = 0;
    int error_ = 0;
};

} // namespace vboard
