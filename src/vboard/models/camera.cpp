// The camera model: frames become ready by a status list or by the frame rate on the
// board clock, and are handed out by reads from where the last read stopped.
#include "models/camera.h"

#include "models/frame_hash.h"
#include "tobrin/byteorder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <stdexcept>

namespace vboard
{

namespace
{

// Simulates a camera that a program starts, polls for status and reads. handle_ioctl() leads to
// start(), stop() or get_status(); a ready status calls make_frame(), which renders into one half
// of the frame memory and holds the result in frame_ for read() to hand out piece by piece.
// Whether a poll finds a frame is decided by the status list if there is one, else by
// new_frame_due(). With shared memory the next frame can be made ahead by prepare_next_frame(),
// and handout() describes what is held and what is prepared.
constexpr double MIN_FPS = 0.01; // besides 0
constexpr double MAX_FPS = 1000.0;
constexpr std::uint64_t MAX_FRAME_BYTES = 16u * 1024u * 1024u;
constexpr double MICROS_PER_SECOND = 1e6;

// Frame-rate slot n begins ready_time(n) microseconds after the start.
BoardTime ready_time(std::uint64_t n, double fps)
{
    // Rounded up to whole microseconds: at 30 frames a second slot 1 begins at 33334 and slot 3 at
    // 100000.
    return static_cast<BoardTime>(std::ceil(static_cast<double>(n) * MICROS_PER_SECOND / fps));
}

} // namespace

std::string Camera::validate(const CameraConfig &config)
{
    // The finite check is needed for NaN, which would pass the comparisons after it.
    if (!std::isfinite(config.fps) || config.fps < 0.0 || config.fps > MAX_FPS ||
        (config.fps > 0.0 && config.fps < MIN_FPS)) {
        return "the frame rate " + std::to_string(config.fps) +
               " is neither 0 nor between 0.01 and 1000 frames a second";
    }
    std::vector<std::pair<std::uint16_t, std::uint16_t>> sizes{{config.width, config.height}};
    sizes.insert(sizes.end(), config.later_sizes.begin(), config.later_sizes.end());
    for (const auto &[width, height] : sizes) {
        // Widened before multiplying: two 16-bit values would be multiplied as int, which 65535 x
        // 65535 overflows. A frame of exactly 16 MiB, such as 4096x4096, is still allowed.
        const std::uint64_t size = std::uint64_t{width} * height;
        if (size > MAX_FRAME_BYTES) {
            return "the frame size " + std::to_string(width) + "x" + std::to_string(height) +
                   " is larger than " + std::to_string(MAX_FRAME_BYTES) + " bytes";
        }
    }
    return {};
}

std::size_t Camera::largest_frame(const CameraConfig &config)
{
    std::size_t largest = std::size_t{config.width} * config.height;
    for (const auto &[width, height] : config.later_sizes) {
        largest = std::max(largest, std::size_t{width} * height);
    }
    return largest;
}

Camera::Camera(CameraConfig config)
    : config_(std::move(config)), width_(config_.width), height_(config_.height)
{
    // Must come before the memory is sized, so that a refused configuration allocates no frames.
    if (const std::string why = validate(config_); !why.empty()) {
        throw std::invalid_argument(why);
    }
    if (!config_.source) {
        config_.source = *pattern_frame_source(DEFAULT_FRAME_PATTERN);
    }
    own_memory_.resize(frame_memory_size(config_));
}

void Camera::use_frame_memory(std::span<std::uint8_t> memory)
{
    if (memory.size() < frame_memory_size(config_)) {
        return;
    }
    shared_memory_ = memory;
    own_memory_ = {};
    // frame_ may still point into the memory used until now, so the held frame is dropped. The
    // camera keeps only a span of the new memory, which must outlive its use here.
    stop();
}

void Camera::first_open(BoardTime)
{
    stop();
}

void Camera::last_close(BoardTime)
{
    stop(); // the last close stops the camera, as a driver's release does
}

DeviceReply Camera::handle_ioctl(std::uint32_t request, std::span<const std::uint8_t> in,
                                 unsigned long, BoardTime now)
{
    // start() copies the input into record_ without a length check of its own and relies on this
    // one for requests that carry data in.
    if ((tobrin_ioc_dir(request) & TOBRIN_IOC_WRITE) && in.size() != tobrin_ioc_size(request)) {
        return DeviceReply::fail(EFAULT);
    }
    switch (request) {
    case CCM_START:
        return start(in, now);
    case CCM_STOP:
        stop(); // accepted in any state: a program stops once more in its clean-up
        return DeviceReply::ok();
    case CCM_CAPTURE:
        if (!started_) {
            return DeviceReply::fail(EINVAL);
        }
        return DeviceReply::ok();
    case CCM_GET_STATUS:
        if (!started_) {
            return DeviceReply::fail(EINVAL);
        }
        return get_status(now);
    default:
        return DeviceReply::fail(ENOTTY);
    }
}

// Forgets the held and the prepared frame but keeps starts_ and frames_produced_, so later sizes
// and frame numbers carry on across stops and reopens.
void Camera::stop()
{
    prepared_ = false;
    started_ = false;
    holding_ = false;
    read_complete_ = false;
    frame_ = {};
    read_pos_ = 0;
}

DeviceReply Camera::start(std::span<const std::uint8_t> in, BoardTime now)
{
    // A start while started begins afresh: the PC App may send several start messages.
    if (starts_ > 0 && !config_.later_sizes.empty()) {
        const auto &later = config_.later_sizes;
        // The second start finds starts_ at 1 and takes entry 0. With two later sizes, the third
        // and each start after it take entry 1.
        const auto &size = later[std::min<std::uint64_t>(starts_ - 1, later.size() - 1)];
        width_ = size.first;
        height_ = size.second;
    }
    ++starts_;
    // The program's own bytes are kept in the record, so the size has to be written after the
    // copy.
    std::copy(in.begin(), in.end(), record_.begin());
    tobrin_put_le16(record_.data() + CCM_OFF_WIDTH, width_);
    tobrin_put_le16(record_.data() + CCM_OFF_HEIGHT, height_);
    started_ = true;
    prepared_ = false; // the size may have changed
    started_at_ = now;
    slot_ = 0;
    status_index_ = 0;
    holding_ = false;
    read_complete_ = false;
    frame_ = {};
    read_pos_ = 0;

    DeviceReply r = DeviceReply::ok();
    r.out.assign(record_);
    r.extra = CameraStarted{width_, height_, frame_size()};
    return r;
}

// The division in floating point may land one slot off near a boundary, so the loops correct it
// against ready_time(). At 30 frames a second, 33333 microseconds after the start is still slot 0
// and 33334 is slot 1. A time before the start counts as 0.
std::uint64_t Camera::slot_at(BoardTime now) const
{
    const BoardTime elapsed = now > started_at_ ? now - started_at_ : 0;
    auto slot = static_cast<std::uint64_t>(
        std::floor(static_cast<double>(elapsed) * config_.fps / MICROS_PER_SECOND));
    // Settle rounding so that slot n begins exactly at ready_time(n).
    while (slot > 0 && ready_time(slot, config_.fps) > elapsed) {
        --slot;
    }
    while (ready_time(slot + 1, config_.fps) <= elapsed) {
        ++slot;
    }
    return slot;
}

bool Camera::new_frame_due(BoardTime now)
{
    // A rate of 0 must be handled before slot_at(), as ready_time() divides by the rate.
    if (config_.fps == 0.0) {
        return !holding_ || read_complete_;
    }
    const std::uint64_t slot = slot_at(now);
    // A true answer uses the slot up, so a second poll in the same slot gets none. From slot_ 2, a
    // poll in slot 5 yields one frame, and slots 3 and 4 are lost. As slot_ starts at 0, the first
    // frame comes one full period after the start.
    if (slot > slot_) {
        slot_ = slot; // frames missed in between are skipped, as a sensor overwrites them
        return true;
    }
    return false;
}

// Frames take turns in the two halves of the frame memory: the frame before stays whole
// while the next one is made.
std::span<std::uint8_t> Camera::next_frame_memory()
{
    const std::span<std::uint8_t> memory =
        shared_memory_.empty() ? std::span<std::uint8_t>(own_memory_) : shared_memory_;
    // The halves are spaced by the largest configured frame, not the current one, so a start with
    // another size doesn't move them. With 320x240 as the largest, even frames begin at 0 and odd
    // ones at 76800.
    const std::size_t at = (frames_produced_ % 2) * largest_frame(config_);
    return memory.subspan(at, frame_size());
}

void Camera::prepare_next_frame()
{
    // Calling again before the frame is used does nothing, so each frame is rendered once.
    if (prepared_ || !started_ || shared_memory_.empty()) {
        return;
    }
    const std::span<std::uint8_t> frame = next_frame_memory();
    config_.source.render(frame, width_, height_, frames_produced_);
    prepared_hash_ = config_.hash_frames ? fnv1a64(frame) : 0;
    prepared_ = true;
}

void Camera::make_frame()
{
    prepare_next_frame();
    // Has to be fetched before frames_produced_ goes up, which switches to the other half; until
    // then it is the very span prepare_next_frame() rendered into.
    const std::span<std::uint8_t> frame = next_frame_memory();
    if (!prepared_) { // no shared memory: made here
        config_.source.render(frame, width_, height_, frames_produced_);
        prepared_hash_ = config_.hash_frames ? fnv1a64(frame) : 0;
    }
    prepared_ = false;
    frame_ = frame;
    ++frames_produced_;
    last_hash_ = prepared_hash_;
    holding_ = true;
    read_complete_ = false;
    read_pos_ = 0;
}

DeviceReply Camera::get_status(BoardTime now)
{
    std::uint8_t status = CAMERA_STATUS_BUSY;
    // A status list overrides the frame rate: the clock isn't consulted, and a ready entry makes a
    // new frame even if the held one is unread.
    if (!config_.statuses.empty()) {
        status = config_.statuses[status_index_];
        status_index_ = (status_index_ + 1) % config_.statuses.size();
    } else if (new_frame_due(now)) {
        status = CCM_STATUS_READY;
    }
    if (status == CCM_STATUS_READY) {
        make_frame();
    }
    record_[CCM_OFF_STATUS] = status;

    DeviceReply r = DeviceReply::ok();
    r.out.assign(record_);
    r.not_yet = status != CCM_STATUS_READY && status != CCM_STATUS_WAIT;
    StatusPolled polled{status, std::nullopt, std::nullopt};
    if (status == CCM_STATUS_READY) {
        // make_frame() has already counted this frame, so its number, from 0, is one less.
        polled.frame = frames_produced_ - 1;
        if (config_.hash_frames) {
            polled.hash = last_hash_;
        }
    }
    r.extra = polled;
    return r;
}

DeviceReply Camera::read(std::size_t count, BoardTime)
{
    if (!is_open()) {
        return DeviceReply::fail(EBADF);
    }
    // A frame read to its end gives 0 until the next one is made ready. With 76800 bytes and a
    // read_chunk of 50000, large reads return 50000, 26800 and then 0.
    if (!holding_ || read_complete_) {
        return DeviceReply::ok(0);
    }
    std::size_t n = std::min(count, frame_.size() - read_pos_);
    if (config_.read_chunk != 0) {
        n = std::min(n, config_.read_chunk);
    }
    DeviceReply r = DeviceReply::ok(static_cast<int>(n));
    // A view, not a copy: the bytes hold until the frame after the next is rendered, as that one
    // takes the same half.
    r.out.view(frame_.subspan(read_pos_, n));
    const std::size_t offset = read_pos_;
    read_pos_ += n;
    if (read_pos_ == frame_.size()) {
        read_complete_ = true;
        ++frames_read_;
        r.frame_read = true;
    }
    r.extra = FramePiece{frames_produced_ - 1, offset, read_complete_};
    return r;
}

std::span<const std::uint32_t> Camera::requests_answered_ahead() const
{
    static constexpr std::uint32_t requests[] = {CCM_CAPTURE};
    return requests;
}

std::optional<DeviceReply> Camera::answer_ahead(std::uint32_t request) const
{
    if (!is_open() || request != CCM_CAPTURE) {
        return std::nullopt;
    }
    // Must stay the same answer as handle_ioctl() gives for CCM_CAPTURE. Neither changes any
    // state, which is what lets it be given ahead.
    return started_ ? DeviceReply::ok() : DeviceReply::fail(EINVAL);
}

Camera::Handout Camera::handout() const
{
    Handout h;
    if (shared_memory_.empty() || !is_open()) {
        return h;
    }
    // With a frame rate or a status list the next answer depends on the clock or the list
    // position, so it can't be given ahead.
    h.status_ahead = started_ && config_.fps == 0.0 && config_.statuses.empty() && frame_size() > 0;
    h.busy = record_;
    h.busy[CCM_OFF_STATUS] = CAMERA_STATUS_BUSY;
    h.ready = record_;
    h.ready[CCM_OFF_STATUS] = CCM_STATUS_READY;
    h.holding = holding_;
    h.complete = read_complete_;
    // The subtraction is valid because use_frame_memory() drops a frame held in earlier memory, so
    // one held here lies in shared_memory_.
    h.held_offset =
        frame_.empty() ? 0 : static_cast<std::size_t>(frame_.data() - shared_memory_.data());
    h.held_size = frame_.size();
    h.read_pos = read_pos_;
    h.produced = frames_produced_;
    if (prepared_) {
        h.next_offset = (frames_produced_ % 2) * largest_frame(config_);
        h.next_size = frame_size();
    }
    return h;
}

std::optional<BoardTime> Camera::next_event(BoardTime now) const
{
    if (!is_open() || !started_ || !config_.statuses.empty() || config_.fps == 0.0) {
        return std::nullopt;
    }
    // The slot after the last one used, or now if it has already begun. Started at 1000000 with
    // slot_ 2 and 30 frames a second, the next event is at 1100000.
    return std::max(now, started_at_ + ready_time(slot_ + 1, config_.fps));
}

} // namespace vboard
