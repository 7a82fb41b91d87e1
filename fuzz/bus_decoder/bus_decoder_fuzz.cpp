// The bus decoder on a stream of frames as a peer could send it: every frame is refused
// with an error or decoded into a message whose data lies inside the frame, and a decoded
// message encodes back to the very bytes it came from.
#include "bus_protocol.h"
#include "fault.h"
#include "fuzz_input.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::FuzzInput in(data, size);
    while (in.left() >= BUS_PREFIX_SIZE) {
        auto prefix = in.take(BUS_PREFIX_SIZE);
        long len = bus_decode_prefix(prefix.data());
        if (len < 0) {
            if (len != -BUS_ERR_SIZE)
                fuzz::fault("a prefix refused with another error than its size");
            return 0;
        }
        if (len < static_cast<long>(BUS_HEADER_SIZE) || len > static_cast<long>(BUS_MAX_BODY))
            fuzz::fault("a body length out of range accepted");
        auto body = in.take(static_cast<size_t>(len));

        // The header alone, as a reader sees it before the data has come.
        BusMessage head{};
        int r = bus_decode_header(body.data(), std::min<size_t>(body.size(), BUS_HEADER_SIZE),
                                  static_cast<uint32_t>(len), &head);
        if (r > 0 || (r == 0 && body.size() < BUS_HEADER_SIZE))
            fuzz::fault("a header decoded from fewer bytes than a header");
        if (body.size() < static_cast<size_t>(len))
            return 0; // the stream ends inside this frame

        BusMessage m{};
        r = bus_decode(body.data(), static_cast<uint32_t>(len), &m);
        if (r < 0) {
            if (bus_error_text(r) == nullptr)
                fuzz::fault("an error without a text");
            continue;
        }
        if (r > 0)
            fuzz::fault("a positive result");
        if (m.data_len > BUS_MAX_DATA || BUS_HEADER_SIZE + m.data_len != static_cast<uint32_t>(len))
            fuzz::fault("data length disagrees with the body");
        if (m.data_len > 0 && (m.data != body.data() + BUS_HEADER_SIZE))
            fuzz::fault("data outside the body");
        std::uint8_t again[BUS_FRAME_HEADER_SIZE];
        bus_encode_header(again, &m);
        if (std::memcmp(again, prefix.data(), BUS_PREFIX_SIZE) != 0 ||
            std::memcmp(again + BUS_PREFIX_SIZE, body.data(), BUS_HEADER_SIZE) != 0)
            fuzz::fault("a decoded message encodes to other bytes");
    }
    return 0;
}
