// Encoding and decoding of bus frames: pure functions over byte buffers.
#include "bus_protocol.h"

#include "tobrin/byteorder.h"
#include "tobrin/devices.h"

// The low word goes first, so the eight bytes are little-endian as a whole: 0x0000000100000002
// becomes 02 00 00 00 01 00 00 00.
static void put_le64(uint8_t *p, uint64_t v)
{
    tobrin_put_le32(p, (uint32_t)(v & 0xffffffffu));
    tobrin_put_le32(p + 4, (uint32_t)(v >> 32));
}

static uint64_t get_le64(const uint8_t *p)
{
    // The high word is widened before the shift; shifting a 32-bit value by 32 is undefined.
    return (uint64_t)tobrin_get_le32(p) | ((uint64_t)tobrin_get_le32(p + 4) << 32);
}

// Writes the length prefix and the header only; the data_len bytes of data have to follow from the
// caller. The prefix counts header and data but not itself, and nothing is validated here.
void bus_encode_header(uint8_t out[BUS_FRAME_HEADER_SIZE], const struct BusMessage *m)
{
    tobrin_put_le32(out, (uint32_t)(BUS_HEADER_SIZE + m->data_len));
    uint8_t *h = out + BUS_PREFIX_SIZE;
    h[0] = m->type;
    h[1] = m->dev;
    h[2] = m->flags;
    h[3] = 0;
    tobrin_put_le32(h + 4, m->request);
    put_le64(h + 8, m->value);
    tobrin_put_le32(h + 16, (uint32_t)m->ret);
    tobrin_put_le32(h + 20, m->data_len);
}

long bus_decode_prefix(const uint8_t prefix[BUS_PREFIX_SIZE])
{
    // The length is checked before it is used for anything, so a caller can size its read by a
    // positive result. A negative result is an error code.
    uint32_t len = tobrin_get_le32(prefix);
    if (len < BUS_HEADER_SIZE || len > BUS_MAX_BODY)
        return -BUS_ERR_SIZE;
    return (long)len;
}

// Which message types carry data, and how much at most.
static int data_allowed(uint8_t type, uint32_t data_len)
{
    switch (type) {
    case BUS_IOCTL:
    case BUS_WRITE:
    case BUS_REPLY:
        return data_len <= BUS_MAX_DATA;
    case BUS_CONNECT:
        return data_len == BUS_INET_ADDRESS_SIZE;
    default:
        return data_len == 0;
    }
}

// len is the number of bytes at hand and body_len that of the whole body, so a header can be
// checked before its data has arrived. The fields of m are filled in before most checks, so after
// an error they must not be relied on.
int bus_decode_header(const uint8_t *body, size_t len, uint32_t body_len, struct BusMessage *m)
{
    if (len < BUS_HEADER_SIZE)
        return -BUS_ERR_SHORT;
    if (body_len < BUS_HEADER_SIZE || body_len > BUS_MAX_BODY || len > body_len)
        return -BUS_ERR_SIZE;
    m->type = body[0];
    m->dev = body[1];
    m->flags = body[2];
    m->request = tobrin_get_le32(body + 4);
    m->value = get_le64(body + 8);
    m->ret = (int32_t)tobrin_get_le32(body + 16);
    m->data_len = tobrin_get_le32(body + 20);
    m->data = 0;
    if (m->type < BUS_HELLO || m->type > BUS_TYPE_LAST)
        return -BUS_ERR_TYPE;
    if (body[3] != 0 || (m->dev != BUS_DEV_NONE && !tobrin_device_of_bus(m->dev)) ||
        (m->flags & ~BUS_FLAGS_KNOWN) != 0)
        return -BUS_ERR_FIELD;
    // Both sides must agree: an open has to name a device, and every other type has to carry
    // BUS_DEV_NONE.
    if ((m->type == BUS_OPEN) != (m->dev != BUS_DEV_NONE))
        return -BUS_ERR_FIELD;
    // The subtraction cannot wrap, as body_len was found to be at least the header size above.
    if (m->data_len != body_len - BUS_HEADER_SIZE)
        return -BUS_ERR_LENGTH;
    if (!data_allowed(m->type, m->data_len))
        return -BUS_ERR_DATA;
    // data points into the caller's buffer and lives only as long as that does. It stays null when
    // the body is incomplete, even though data_len is set.
    if (len == body_len && m->data_len > 0)
        m->data = body + BUS_HEADER_SIZE;
    return 0;
}

int bus_decode(const uint8_t *body, uint32_t body_len, struct BusMessage *m)
{
    return bus_decode_header(body, body_len, body_len, m);
}

const char *bus_error_text(int err)
{
    // Takes the code with either sign, so a decoder's negative return can be passed straight in.
    switch (err < 0 ? -err : err) {
    case BUS_ERR_SHORT:
        return "message shorter than its header";
    case BUS_ERR_SIZE:
        return "message length out of range";
    case BUS_ERR_TYPE:
        return "unknown message type";
    case BUS_ERR_FIELD:
        return "header field out of range";
    case BUS_ERR_LENGTH:
        return "data length disagrees with the message length";
    case BUS_ERR_DATA:
        return "data on a message that carries none";
    default:
        return "malformed message";
    }
}
