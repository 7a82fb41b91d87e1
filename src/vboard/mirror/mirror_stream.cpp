// The mirror stream decoded with the bus's own decoder: every frame must be a well-formed
// bus message, in the order a mirror sends them.
#include "mirror_stream.h"

#include "bus_protocol.h"
#include "tobrin/mirror.h"

#include <cstring>

namespace vboard::mirror
{

// Turns a byte stream cut at arbitrary points into finished operations. feed() collects the bytes,
// cuts them into length-prefixed frames and gives each body to take(), which checks the order: a
// greeting first, then an operation and its reply by turns. An operation waits in pending_ until
// its reply fills in the answer, and only then goes to ops. The first error stays in error_, and
// later calls return it without looking at their bytes.
std::string MirrorReader::feed(std::span<const std::uint8_t> bytes, std::vector<MirrorOp> &ops)
{
    if (!error_.empty())
        return error_;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    std::size_t at = 0;
    while (buffer_.size() - at >= BUS_PREFIX_SIZE) {
        const long len = bus_decode_prefix(buffer_.data() + at);
        if (len < 0) {
            error_ = bus_error_text(static_cast<int>(len));
            break;
        }
        // A frame cut short stays in buffer_ from its prefix on; the next call decodes that prefix
        // again and goes on once the body is whole.
        if (buffer_.size() - at < BUS_PREFIX_SIZE + static_cast<std::size_t>(len))
            break;
        error_ = take(buffer_.data() + at + BUS_PREFIX_SIZE, static_cast<std::uint32_t>(len), ops);
        if (!error_.empty())
            break;
        at += BUS_PREFIX_SIZE + static_cast<std::size_t>(len);
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));
    return error_;
}

// A greeting is accepted at any point, also between an operation and its reply: it sets the frame
// option and the drop count anew and leaves pending_ alone.
std::string MirrorReader::take(const std::uint8_t *body, std::uint32_t len,
                               std::vector<MirrorOp> &ops)
{
    BusMessage m{};
    if (const int err = bus_decode(body, len, &m); err < 0)
        return bus_error_text(err);
    const std::span<const std::uint8_t> data(m.data, m.data ? m.data_len : 0);
    if (m.type == BUS_HELLO) {
        if (m.value != BUS_VERSION)
            return "protocol version " + std::to_string(m.value) + ", not " +
                   std::to_string(BUS_VERSION);
        greeted_ = true;
        whole_frames_ = (m.request & TOBRIN_MIRROR_WHOLE_FRAMES) != 0;
        dropped_ = m.ret > 0 ? static_cast<std::uint64_t>(m.ret) : 0;
        return {};
    }
    if (!greeted_)
        return "no greeting before the first operation";
    if (m.type != BUS_REPLY) {
        if (pending_)
            return "an operation before the reply of the one before";
        MirrorOp op;
        op.type = m.type;
        op.bus = m.dev;
        op.request = m.request;
        op.value = m.value;
        op.in.assign(data.begin(), data.end());
        pending_ = std::move(op);
        return {};
    }
    if (!pending_)
        return "a reply without an operation";
    MirrorOp op = std::move(*pending_);
    pending_.reset();
    op.fd = static_cast<int>(static_cast<std::int32_t>(m.request));
    op.ret = m.ret;
    op.t = m.value;
    // The hash comes lowest byte first, so the loop starts at the last byte: 34 12 and six zero
    // bytes give 0x1234. A read without data, such as a failed one, takes the other branch and
    // leaves read_hash unset.
    if (op.type == BUS_READ && !whole_frames_ && !data.empty()) {
        if (data.size() != 8)
            return "a read's hash is not 8 bytes";
        std::uint64_t h = 0;
        for (int i = 7; i >= 0; --i)
            h = (h << 8) | data[static_cast<std::size_t>(i)];
        op.read_hash = h;
    } else {
        op.out.assign(data.begin(), data.end());
    }
    ops.push_back(std::move(op));
    return {};
}

} // namespace vboard::mirror
