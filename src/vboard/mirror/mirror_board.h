// What a mirror shows of a real board: its operations written as the virtual board's trace
// writes them (the same fields, decoded the same way, the board's own clock as t) and the
// front panel's state, kept by the same panel model fed with what the board did and answered.
#pragma once

#include "mirror_stream.h"
#include "models/codec.h"
#include "models/panel.h"
#include "panel_state.h"
#include "trace.h"

#include <deque>
#include <map>
#include <optional>

namespace vboard::mirror
{

class MirrorBoard
{
  public:
    // trace: where the lines go (it may write nowhere).
    explicit MirrorBoard(Trace &trace) : trace_(trace) {}
    ~MirrorBoard() { flush(); }
    MirrorBoard(const MirrorBoard &) = delete;
    MirrorBoard &operator=(const MirrorBoard &) = delete;

    // One operation of the board, in the order it came.
    void apply(const MirrorOp &op, bool whole_frames);
    // Writes the lines held for a frame's hash (a ready status waits for the frame's reads).
    void flush();
    // The board's program ended, or its mirror: its devices are released, as a kernel does.
    void release_all();

    panel_web::FrontPanelState snapshot() const;
    std::uint64_t operations() const { return operations_; }

  private:
    struct Camera {
        int opens = 0;
        bool started = false;
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        bool holding = false; // a frame made ready and not read to its end
        std::size_t read_pos = 0;
        std::uint64_t frames_made = 0;
        std::uint64_t frames_read = 0;
        std::uint64_t hash = 0; // of the frame read so far
        void stop();
    };
    // A line waiting for its frame's hash, with the bytes its spans show.
    struct Held {
        TraceLine line;
        std::vector<std::uint8_t> in, out, data;
    };

    void write(const TraceLine &line);
    void hold(const TraceLine &line);
    void open(const MirrorOp &op, TraceLine &line);
    void close(const MirrorOp &op, DeviceId dev, TraceLine &line);
    void ioctl(const MirrorOp &op, DeviceId dev, TraceLine &line);
    void read(const MirrorOp &op, DeviceId dev, bool whole_frames, TraceLine &line);
    ReplyExtra panel_request(const MirrorOp &op);
    ReplyExtra camera_request(const MirrorOp &op);

    Trace &trace_;
    Panel panel_;
    Codec codec_;
    Camera camera_;
    std::map<int, DeviceId> open_;
    std::deque<Held> held_; // from a ready status to the end of its frame
    std::uint64_t operations_ = 0;
};

} // namespace vboard::mirror
