// Bus framing: encoding is byte-exact and little-endian, decoding rejects every malformed
// frame, and a round trip gives back every field.
#include "bus_frame.h"
#include "bus_protocol.h"
#include "tobrin/devices.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace
{

using vboardtest::bus_frame;

// Everything but the type is zero and data is null, so a test sets just the fields it is about.
BusMessage message(std::uint8_t type)
{
    BusMessage m{};
    m.type = type;
    return m;
}

// The fields of a message that a case sets, in BusMessage's order; the others are 0.
struct Fields {
    // Designated initializers must follow this order, and a braced list such as {.type = BUS_READ}
    // picks the overload that takes Fields.
    std::uint8_t type = 0;
    std::uint8_t dev = 0;
    std::uint8_t flags = 0;
    std::uint32_t request = 0;
    std::uint64_t value = 0;
    std::int32_t ret = 0;
    std::uint32_t data_len = 0;
    const std::uint8_t *data = nullptr;
};

BusMessage message(const Fields &f)
{
    // Filled by position: a field added to or moved in BusMessage must be changed here too, or
    // values land in the wrong member.
    return BusMessage{f.type, f.dev, f.flags, f.request, f.value, f.ret, f.data_len, f.data};
}

TEST(BusProtocol, HeaderIsLittleEndianFieldByField)
{
    const std::uint8_t data[3] = {0xaa, 0xbb, 0xcc};
    BusMessage m = message(BUS_IOCTL);
    // The bytes within request and within value all differ, so a swapped or shifted byte shows. A
    // ret of -14 is 0xfffffff2 in two's complement, hence f2 ff ff ff below.
    m.flags = BUS_FLAG_BAD_POINTER;
    m.request = 0xC0086E00u;
    m.value = 0x0102030405060708ull;
    m.ret = -14;
    m.data_len = 3;
    m.data = data;
    auto f = bus_frame(m);
    // The frame is 31 bytes: 4 of prefix, 24 of header and 3 of data. The prefix counts what
    // follows it and not itself, hence 27.
    const std::vector<std::uint8_t> expected{27,        0,    0,
                                             0, // body length: 24 + 3
                                             BUS_IOCTL, 0,    BUS_FLAG_BAD_POINTER,
                                             0, // type, dev, flags, reserved
                                             0x00,      0x6e, 0x08,
                                             0xc0, // request
                                             0x08,      0x07, 0x06,
                                             0x05,      0x04, 0x03,
                                             0x02,      0x01, // value
                                             0xf2,      0xff, 0xff,
                                             0xff, // ret -14
                                             3,         0,    0,
                                             0, // data length
                                             0xaa,      0xbb, 0xcc};
    EXPECT_EQ(f, expected);
}

TEST(BusProtocol, RoundTripKeepsEveryField)
{
    // The largest data a message may carry, so the reply that uses it tests the upper limit of a
    // whole frame.
    std::vector<std::uint8_t> big(BUS_MAX_DATA, 0x5a);
    const std::uint8_t address[BUS_INET_ADDRESS_SIZE] = {127, 0, 0, 1, 0x4e, 0x20};
    // The sleep's value is 0xffffffff + 5 = 0x100000004, which needs more than 32 bits: a coder
    // that kept the low half would give back 4.
    struct Case {
        BusMessage m;
    } cases[] = {
        {message({.type = BUS_HELLO, .value = BUS_VERSION})},
        {message({.type = BUS_OPEN,
                  .dev = tobrin_device(DeviceId::codec).bus,
                  .request = 7,
                  .value = 2})},
        {message({.type = BUS_READ, .value = 76800})},
        {message({.type = BUS_SLEEP, .value = 0xffffffffull + 5})},
        {message({.type = BUS_REPLY, .ret = 76800, .data_len = BUS_MAX_DATA, .data = big.data()})},
        {message({.type = BUS_REPLY, .ret = -5})},
        {message({.type = BUS_CONNECT, .data_len = BUS_INET_ADDRESS_SIZE, .data = address})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.m.type));
        auto f = bus_frame(c.m);
        long len = bus_decode_prefix(f.data());
        // A refused prefix is negative, and the cast to unsigned below would turn it into a huge
        // length, so the test stops here if the lengths differ.
        ASSERT_EQ(len, static_cast<long>(f.size() - BUS_PREFIX_SIZE));
        BusMessage d{};
        // The decoder takes the body alone, so the prefix is skipped in the pointer and is not
        // counted in the length.
        ASSERT_EQ(bus_decode(f.data() + BUS_PREFIX_SIZE, static_cast<std::uint32_t>(len), &d), 0);
        EXPECT_EQ(d.type, c.m.type);
        EXPECT_EQ(d.dev, c.m.dev);
        EXPECT_EQ(d.flags, c.m.flags);
        EXPECT_EQ(d.request, c.m.request);
        EXPECT_EQ(d.value, c.m.value);
        EXPECT_EQ(d.ret, c.m.ret);
        // Must stop the test on a mismatch, because memcmp below trusts this length for both
        // buffers.
        ASSERT_EQ(d.data_len, c.m.data_len);
        if (d.data_len > 0) {
            ASSERT_NE(d.data, nullptr);
            EXPECT_EQ(std::memcmp(d.data, c.m.data, d.data_len), 0);
        }
    }
}

TEST(BusProtocol, HeaderAloneDecodesBeforeTheDataArrives)
{
    std::vector<std::uint8_t> data(100, 1);
    BusMessage m = message(BUS_REPLY);
    m.data_len = 100;
    m.data = data.data();
    auto f = bus_frame(m);
    BusMessage d{};
    // Two lengths are passed: the 24 header bytes at hand, and the 124 (24 + 100) of the whole
    // body that a prefix would have announced. The header's data length is checked against the
    // second, so the missing data is no error.
    ASSERT_EQ(bus_decode_header(f.data() + BUS_PREFIX_SIZE, BUS_HEADER_SIZE, 124, &d), 0);
    EXPECT_EQ(d.data_len, 100u);
    // Stays null although the data does follow in f: a caller that decodes the header alone has to
    // set the pointer once the data is in.
    EXPECT_EQ(d.data, nullptr);
}

TEST(BusProtocol, PrefixOutsideTheLimitsIsRefused)
{
    // Both limits are tried on each side. The last length has all its bits set, and would be -1 if
    // it were read as a signed 32-bit number.
    struct Case {
        std::uint32_t len;
        bool ok;
    } cases[] = {{0, false},           {BUS_HEADER_SIZE - 1, false}, {BUS_HEADER_SIZE, true},
                 {BUS_MAX_BODY, true}, {BUS_MAX_BODY + 1, false},    {0xffffffffu, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.len);
        // Written by hand, low byte first, because bus_frame cannot make a length that disagrees
        // with its message. The header size, 24, becomes 18 00 00 00 in hex.
        std::uint8_t p[4] = {
            static_cast<std::uint8_t>(c.len), static_cast<std::uint8_t>(c.len >> 8),
            static_cast<std::uint8_t>(c.len >> 16), static_cast<std::uint8_t>(c.len >> 24)};
        long r = bus_decode_prefix(p);
        // One return value carries both outcomes: a length when it is positive, an error code when
        // it is negative.
        EXPECT_EQ(r, c.ok ? static_cast<long>(c.len) : -BUS_ERR_SIZE);
    }
}

TEST(BusProtocol, MalformedBodiesAreRefusedWithTheirReason)
{
    // Encodes without judging, so even a message that breaks the rules becomes a body for the
    // decoder to refuse; the prefix is cut off as bus_decode does not take it.
    auto body_of = [](const BusMessage &m) {
        auto f = bus_frame(m);
        return std::vector<std::uint8_t>(f.begin() + BUS_PREFIX_SIZE, f.end());
    };
    // Takes the body by value and changes that copy. The offsets used below are those of the
    // header: 2 for the flags, 3 for the reserved byte and 20 for the low byte of the data length
    // (4 + 4 + 8 + 4 bytes come before it).
    auto with_byte = [](std::vector<std::uint8_t> body, std::size_t at, std::uint8_t value) {
        body[at] = value;
        return body;
    };
    std::uint8_t two[2] = {1, 2};
    BusMessage hello = message(BUS_HELLO);
    // The order of the checks matters for some cases: the ten zero bytes of "short" also have type
    // 0, yet the expected reason is the size. Device 0 means none, so an open is refused with it
    // and a read is refused without it being 0.
    struct Case {
        const char *what;
        std::vector<std::uint8_t> body;
        int error;
    } cases[] = {
        {"short", std::vector<std::uint8_t>(10, 0), -BUS_ERR_SHORT},
        {"type 0", body_of(message(0)), -BUS_ERR_TYPE},
        {"type past the last", body_of(message(BUS_TYPE_LAST + 1)), -BUS_ERR_TYPE},
        {"reserved byte set", with_byte(body_of(hello), 3, 1), -BUS_ERR_FIELD},
        {"unknown flag", with_byte(body_of(hello), 2, 0x80), -BUS_ERR_FIELD},
        {"device out of range", body_of(message({.type = BUS_OPEN, .dev = 4})), -BUS_ERR_FIELD},
        {"open without a device", body_of(message(BUS_OPEN)), -BUS_ERR_FIELD},
        {"device on a read",
         body_of(message({.type = BUS_READ, .dev = tobrin_device(DeviceId::panel).bus})),
         -BUS_ERR_FIELD},
        {"data length longer than the body", with_byte(body_of(hello), 20, 9), -BUS_ERR_LENGTH},
        {"data on a close", body_of(message({.type = BUS_CLOSE, .data_len = 2, .data = two})),
         -BUS_ERR_DATA},
        {"data on a read", body_of(message({.type = BUS_READ, .data_len = 2, .data = two})),
         -BUS_ERR_DATA},
        {"a connect without its address", body_of(message(BUS_CONNECT)), -BUS_ERR_DATA},
        {"a connect with a short address",
         body_of(message({.type = BUS_CONNECT, .data_len = 2, .data = two})), -BUS_ERR_DATA},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        BusMessage d{};
        EXPECT_EQ(bus_decode(c.body.data(), static_cast<std::uint32_t>(c.body.size()), &d),
                  c.error);
        // A reason whose text is only the general one fails here, so a new error code in the table
        // needs wording of its own.
        EXPECT_NE(std::string(bus_error_text(c.error)), "malformed message");
    }
}

} // namespace
