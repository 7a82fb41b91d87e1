// The mirror's decoding: the panel and the codec are the virtual board's own models, fed with
// what the real board answered (the DIP switches read, the keys given); the camera's frames are
// followed by their answers. Each line is made as the virtual board makes it.
#include "mirror_board.h"

#include "bus_protocol.h"
#include "models/frame_hash.h"
#include "tobrin/byteorder.h"
#include "tobrin/camera.h"
#include "tobrin/devices.h"
#include "tobrin/panel.h"

#include <cerrno>

namespace vboard::mirror
{

namespace
{

// The most lines held back for one frame's hash: a program that never reads its frame to
// the end gets its status line without the hash.
constexpr std::size_t HELD_MAX = 4096;

// The three requests whose answer can carry a key code; panel_request uses that answer to keep the
// model's key in step with the board.
bool is_key_request(std::uint32_t request)
{
    return request == KEYPAD_PEEK_KEY || request == KEYPAD_TAKE_KEY || request == KEYPAD_WAIT_KEY;
}

// An unknown bus gives no device: open then records nothing, and later operations on that
// descriptor are dropped by apply.
std::optional<DeviceId> device_of_bus(std::uint8_t bus)
{
    const TobrinDevice *d = tobrin_device_of_bus(bus);
    return d ? std::optional<DeviceId>(d->id) : std::nullopt;
}

} // namespace

// Width, height and the frame counters are kept, so frame numbers go on rising over a restart and
// the snapshot still shows the last size.
void MirrorBoard::Camera::stop()
{
    started = false;
    holding = false;
    read_pos = 0;
}

// The line's spans point into op, which need only live for this call; hold copies the bytes when a
// line has to wait.
void MirrorBoard::apply(const MirrorOp &op, bool whole_frames)
{
    ++operations_;
    TraceLine line;
    line.t = op.t;
    if (op.type == BUS_SLEEP) {
        line.op = "sleep";
        line.us = op.value;
        return write(line);
    }
    // An open is handled before the lookup because its descriptor is the answer, op.ret, and is
    // not in open_ yet.
    if (op.type == BUS_OPEN)
        return open(op, line);
    auto it = open_.find(op.fd);
    if (it == open_.end())
        return; // a descriptor the mirror never saw opened (its open was dropped)
    const DeviceId dev = it->second;
    line.dev = dev;
    switch (op.type) {
    case BUS_CLOSE:
        // The entry goes whatever the close answered; dev was copied from it above, so it can
        // still be used.
        open_.erase(it);
        return close(op, dev, line);
    case BUS_IOCTL:
        return ioctl(op, dev, line);
    case BUS_READ:
        return read(op, dev, whole_frames, line);
    case BUS_WRITE:
        line.op = "write";
        // A write mirrored without its bytes takes its count from the operation's value.
        line.count = op.in.empty() ? op.value : op.in.size();
        line.ret = op.ret;
        return write(line);
    default:
        return;
    }
}

void MirrorBoard::open(const MirrorOp &op, TraceLine &line)
{
    const std::optional<DeviceId> dev = device_of_bus(op.bus);
    if (!dev)
        return;
    line.dev = *dev;
    line.op = "open";
    // A successful open is traced as 0, as on the virtual board.
    line.ret = op.ret < 0 ? op.ret : 0;
    // Only a successful open changes the models. The camera's state is reset by its first opener
    // alone, so a second descriptor does not disturb a running capture.
    if (op.ret >= 0) {
        open_[op.ret] = *dev;
        if (*dev == DeviceId::panel)
            panel_.open(op.t);
        else if (*dev == DeviceId::codec)
            codec_.open(op.t);
        else if (camera_.opens++ == 0)
            camera_.stop();
    }
    write(line);
}

void MirrorBoard::close(const MirrorOp &op, DeviceId dev, TraceLine &line)
{
    line.op = "close";
    line.ret = op.ret;
    if (dev == DeviceId::panel)
        panel_.close(op.t);
    else if (dev == DeviceId::codec)
        codec_.close(op.t);
    else if (camera_.opens > 0 && --camera_.opens == 0)
        camera_.stop();
    // No more reads are awaited on this descriptor, so the held lines go out first and the close
    // line follows them directly.
    if (dev == DeviceId::camera)
        flush();
    write(line);
}

void MirrorBoard::ioctl(const MirrorOp &op, DeviceId dev, TraceLine &line)
{
    const std::uint32_t dir = tobrin_ioc_dir(op.request);
    const std::uint32_t size = tobrin_ioc_size(op.request);
    line.op = "ioctl";
    line.req = op.request;
    line.name = tobrin_request_name(tobrin_device(dev), op.request);
    // The plain argument is traced only for requests that carry no data block.
    if (dir == TOBRIN_IOC_NONE || size == 0)
        line.arg = op.value;
    if ((dir & TOBRIN_IOC_WRITE) && size > 0 && !op.in.empty())
        line.in = std::span<const std::uint8_t>(op.in);
    // After a failed request the output bytes are not an answer, so they are left out.
    if ((dir & TOBRIN_IOC_READ) && size > 0 && op.ret >= 0 && !op.out.empty())
        line.out = std::span<const std::uint8_t>(op.out);
    line.ret = op.ret;
    if (dev == DeviceId::panel) {
        line.extra = panel_request(op);
    } else if (dev == DeviceId::camera) {
        line.extra = camera_request(op);
    } else if (op.ret >= 0) {
        line.extra =
            codec_.ioctl(op.request, op.in, static_cast<unsigned long>(op.value), op.t).extra;
    }
    // A ready status cannot be written yet: its hash is known only after the frame's last read.
    // Flushing first makes it the front of held_, which is where read looks for it.
    const auto *polled = std::get_if<StatusPolled>(&line.extra);
    if (polled && polled->frame) {
        flush(); // a frame before that was never read whole
        return hold(line);
    }
    write(line);
}

// The panel model answers as the real board did: it reads the switches the board read, and
// holds the key the board gave until the program takes it.
ReplyExtra MirrorBoard::panel_request(const MirrorOp &op)
{
    const bool key = is_key_request(op.request);
    // The board had no key to give, so the model is told to clear its own and does not go on
    // showing one.
    if (key && op.ret == -EAGAIN) {
        panel_.ioctl(KEYPAD_CLEAR, {}, 0, op.t);
        return {};
    }
    if (op.ret < 0)
        return {};
    // The switches are set before the model handles the request, so that it answers with the
    // board's value.
    if (op.request == DIPSW_READ && op.out.size() >= PANEL_WORD_SIZE)
        panel_.set_dip_switches(static_cast<std::uint8_t>(tobrin_get_le16(op.out.data())));
    // A key is pressed only when none is waiting: a peek followed by a take of the same key must
    // give the model one key, not two.
    if (key && op.out.size() >= PANEL_WORD_SIZE && panel_.keys_waiting() == 0)
        panel_.press_key(op.out[KEY_WORD_OFF_CODE]);
    return panel_.ioctl(op.request, op.in, static_cast<unsigned long>(op.value), op.t).extra;
}

ReplyExtra MirrorBoard::camera_request(const MirrorOp &op)
{
    if (op.ret < 0)
        return {};
    if (op.request == CCM_STOP) {
        flush();
        camera_.stop();
        return {};
    }
    if (op.out.size() < CCM_CONTROL_SIZE)
        return {};
    if (op.request == CCM_START) {
        // The size comes from the board's answer, not from what the program asked for.
        camera_.width = tobrin_get_le16(op.out.data() + CCM_OFF_WIDTH);
        camera_.height = tobrin_get_le16(op.out.data() + CCM_OFF_HEIGHT);
        // stop clears started, so it has to come before the line that sets it.
        camera_.stop();
        camera_.started = true;
        // The cast comes first because two 16-bit values multiply as int: 65535 x 65535 =
        // 4294836225 is beyond int but fits 32 unsigned bits.
        return CameraStarted{camera_.width, camera_.height,
                             static_cast<std::uint32_t>(camera_.width) * camera_.height};
    }
    if (op.request != CCM_GET_STATUS)
        return {};
    StatusPolled polled{op.out[CCM_OFF_STATUS], std::nullopt, std::nullopt};
    if (polled.status == CCM_STATUS_READY) {
        // Frames are numbered from 0. The counter is then one ahead, which is why read names the
        // current frame as frames_made - 1. The hash starts as that of no bytes.
        polled.frame = camera_.frames_made++;
        camera_.holding = true;
        camera_.read_pos = 0;
        camera_.hash = fnv1a64({});
    }
    return polled;
}

void MirrorBoard::read(const MirrorOp &op, DeviceId dev, bool whole_frames, TraceLine &line)
{
    line.op = "read";
    line.count = op.value;
    line.ret = op.ret;
    if (whole_frames && op.ret > 0 && !op.out.empty())
        line.data = std::span<const std::uint8_t>(op.out);
    const std::size_t frame_size = std::size_t{camera_.width} * camera_.height;
    if (dev == DeviceId::camera && op.ret > 0 && camera_.holding) {
        const std::size_t offset = camera_.read_pos;
        // Progress counts the bytes the board returned, even when the mirror did not carry them.
        // For a 320 x 240 frame (76800 bytes), reads of 76000 and 800 bytes get offsets 0 and
        // 76000, and the second is complete.
        camera_.read_pos += static_cast<std::size_t>(op.ret);
        // With whole frames the bytes are folded in here, one FNV-1a step each; otherwise a hash
        // sent with the read replaces the running one, so it has to cover the frame so far.
        if (whole_frames) {
            for (std::uint8_t b : op.out) {
                camera_.hash ^= b;
                camera_.hash *= 0x100000001b3ull;
            }
        } else if (op.read_hash) {
            camera_.hash = *op.read_hash;
        }
        const bool complete = camera_.read_pos >= frame_size;
        line.extra = FramePiece{camera_.frames_made - 1, offset, complete};
        if (complete) {
            camera_.holding = false;
            ++camera_.frames_read;
            // The hash is put in before the read's own line is added, since adding it can itself
            // flush the queue. If the queue was flushed early, there is no status left to fill.
            if (!held_.empty())
                if (auto *polled = std::get_if<StatusPolled>(&held_.front().line.extra))
                    polled->hash = camera_.hash;
            write(line);
            return flush();
        }
    }
    write(line);
}

// While a status waits, every later line queues behind it, which keeps the trace in the board's
// order.
void MirrorBoard::write(const TraceLine &line)
{
    if (held_.empty())
        return trace_.write(line);
    hold(line);
}

void MirrorBoard::hold(const TraceLine &line)
{
    // The copied line still shows the operation's buffers. The bytes are copied into the entry,
    // and the spans are pointed at them once it is in the deque, where later push_backs do not
    // move it.
    Held h{line, {}, {}, {}};
    if (line.in)
        h.in.assign(line.in->begin(), line.in->end());
    if (line.out)
        h.out.assign(line.out->begin(), line.out->end());
    if (line.data)
        h.data.assign(line.data->begin(), line.data->end());
    held_.push_back(std::move(h));
    Held &kept = held_.back();
    if (kept.line.in)
        kept.line.in = std::span<const std::uint8_t>(kept.in);
    if (kept.line.out)
        kept.line.out = std::span<const std::uint8_t>(kept.out);
    if (kept.line.data)
        kept.line.data = std::span<const std::uint8_t>(kept.data);
    // After this forced flush held_ is empty, so lines go straight to the trace until the next
    // ready status.
    if (held_.size() >= HELD_MAX)
        flush();
}

void MirrorBoard::flush()
{
    // The queue is emptied before anything is written, and the lines go to trace_ itself, since
    // this class's write could queue them again.
    std::deque<Held> held = std::move(held_);
    held_.clear();
    for (const Held &h : held)
        trace_.write(h.line);
}

// Releases the models for descriptors the program left open. No close lines are traced, and the
// time given is 0 because no operation supplies one. Calling it again finds nothing open.
void MirrorBoard::release_all()
{
    flush();
    for (const auto &[fd, dev] : open_) {
        (void)fd;
        if (dev == DeviceId::panel)
            panel_.close(0);
        else if (dev == DeviceId::codec)
            codec_.finish(0);
    }
    open_.clear();
    camera_.opens = 0;
    camera_.stop();
}

panel_web::FrontPanelState MirrorBoard::snapshot() const
{
    panel_web::FrontPanelState s;
    s.lcd = panel_.lcd_bitmap();
    s.cursor = panel_.cursor_on();
    s.text = panel_.lcd_text();
    // The page's state marks a blank digit with -1, so the model's own blank value is translated
    // here.
    for (std::size_t i = 0; i < s.digits.size(); ++i)
        s.digits[i] = panel_.digits()[i] == Panel::DIGIT_BLANK ? -1 : panel_.digits()[i];
    s.leds = panel_.leds();
    s.dip = panel_.dip_switches();
    s.keys_waiting = static_cast<unsigned>(panel_.keys_waiting());
    s.led_test = panel_.led_test_active();
    s.camera = {camera_.opens > 0, camera_.started, camera_.width, camera_.height,
                camera_.frames_read};
    s.codec = {codec_.recording(), codec_.playing()};
    s.real_board = true;
    return s;
}

} // namespace vboard::mirror
