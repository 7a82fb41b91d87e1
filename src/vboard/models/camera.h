// The camera device /dev/cmos: start and stop, status polls that make frames ready, and
// the frame read, with frames from a FrameSource.
#pragma once

#include "models/device_model.h"
#include "models/frame_source.h"
#include "tobrin/camera.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vboard
{

struct CameraConfig {
    // The frame size CCM_START reports. Sizes above the board's 76800-byte buffer are
    // allowed, so that a program's refusal of them can be tested.
    std::uint16_t width = 320;
    std::uint16_t height = 240;
    // Sizes the second, third ... CCM_START of the model's life report, in turn; the last
    // one stays. Empty: every start reports width x height.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> later_sizes;
    // Status values that CCM_GET_STATUS answers in turn, from the first again after the
    // last; each 2 makes a new frame ready. Empty: the frame rate decides.
    std::vector<std::uint8_t> statuses;
    // New frames a second of board time; 0: a new frame is ready at every status request
    // once the previous frame was read completely.
    double fps = 30.0;
    // The most bytes one read hands out; 0: no limit but the count asked for.
    std::size_t read_chunk = 0;
    // Empty: the default pattern.
    FrameSource source;
    // Hash every frame made ready, for the trace. It costs a pass over each frame, so a
    // board that writes no trace turns it off.
    bool hash_frames = true;
};

// The status a poll answers when no new frame is ready (2 and 3 mean something to the
// program; 1 means "busy", poll again at once).
inline constexpr std::uint8_t CAMERA_STATUS_BUSY = 1;

class Camera : public DeviceModel
{
  public:
    // An empty string when config is usable, else a sentence saying what is wrong.
    static std::string validate(const CameraConfig &config);

    // Throws std::invalid_argument, with validate()'s sentence, for an unusable config.
    explicit Camera(CameraConfig config = {});

    // The frame memory a camera of config needs: two of its largest frames. Frames take turns
    // in its two halves, so that the frame before stays whole while the next one is made.
    static std::size_t frame_memory_size(const CameraConfig &config)
    {
        return 2 * largest_frame(config);
    }
    std::size_t frame_memory_size() const { return frame_memory_size(config_); }
    // Makes frames in memory (at least frame_memory_size() bytes) instead of the camera's
    // own: memory the board shares with the programs, from which they copy what they read.
    // Reads hand out views of it. A camera given less keeps its own; the camera stops.
    void use_frame_memory(std::span<std::uint8_t> memory);

    DeviceReply read(std::size_t count, BoardTime now) override;
    std::optional<BoardTime> next_event(BoardTime now) const override;

    bool started() const { return started_; }
    // Frames whose every byte has been read, over the model's life.
    std::uint64_t frames_read() const { return frames_read_; }
    // The size the last CCM_START reported (the first configured size before any start).
    std::uint16_t width() const { return width_; }
    std::uint16_t height() const { return height_; }
    std::uint32_t frame_size() const { return std::uint32_t{width_} * height_; }

    // CCM_CAPTURE answers ahead.
    std::span<const std::uint32_t> requests_answered_ahead() const override;
    std::optional<DeviceReply> answer_ahead(std::uint32_t request) const override;

    // What a program that polls the status and reads the frames is given, as the camera
    // stands now. Offsets are into the frame memory the board shares.
    struct Handout {
        // The status answers below hold until the program's next other request: frames come
        // on demand (no frame rate, no status list) in the shared frame memory.
        bool status_ahead = false;
        std::uint32_t request = CCM_GET_STATUS;             // the request that hands frames out
        std::array<std::uint8_t, CCM_CONTROL_SIZE> busy{};  // while the held frame is unread
        std::array<std::uint8_t, CCM_CONTROL_SIZE> ready{}; // when the next one is handed out
        bool holding = false;
        bool complete = false;
        std::size_t held_offset = 0;
        std::size_t held_size = 0;
        std::size_t read_pos = 0;
        std::uint64_t produced = 0;
        std::optional<std::size_t> next_offset; // the next frame, once made ahead
        std::size_t next_size = 0;
    };
    Handout handout() const;
    // Makes the next frame ahead, in the half of the frame memory it takes its turn in (not
    // the held frame's), so that the status that makes it ready finds it made.
    void prepare_next_frame();
    bool frames_shared() const { return !shared_memory_.empty(); }

  protected:
    DeviceReply handle_ioctl(std::uint32_t request, std::span<const std::uint8_t> in,
                             unsigned long arg, BoardTime now) override;
    void first_open(BoardTime now) override;
    void last_close(BoardTime now) override;

  private:
    static std::size_t largest_frame(const CameraConfig &config);
    DeviceReply start(std::span<const std::uint8_t> in, BoardTime now);
    void stop();
    DeviceReply get_status(BoardTime now);
    bool new_frame_due(BoardTime now);
    std::uint64_t slot_at(BoardTime now) const;
    void make_frame();
    std::span<std::uint8_t> next_frame_memory();

    CameraConfig config_;
    bool started_ = false;
    std::uint64_t starts_ = 0;
    std::uint16_t width_ = 0;
    std::uint16_t height_ = 0;
    std::array<std::uint8_t, CCM_CONTROL_SIZE> record_{}; // as last started, size filled in
    BoardTime started_at_ = 0;
    std::uint64_t slot_ = 0;                // frame-rate slot of the last frame made ready
    std::size_t status_index_ = 0;          // next entry of the status list
    bool holding_ = false;                  // a frame was made ready and is held for reading
    bool read_complete_ = false;            // the held frame has been read to its end
    std::vector<std::uint8_t> own_memory_;  // the frame memory until the board gives one
    std::span<std::uint8_t> shared_memory_; // the board's, once given
    std::span<const std::uint8_t> frame_;   // the frame held for reading, in one of them
    std::size_t read_pos_ = 0;
    std::uint64_t frames_produced_ = 0;
    std::uint64_t frames_read_ = 0;
    std::uint64_t last_hash_ = 0;
    bool prepared_ = false; // the next frame is made, in next_frame_memory()
    std::uint64_t prepared_hash_ = 0;
};

} // namespace vboard
