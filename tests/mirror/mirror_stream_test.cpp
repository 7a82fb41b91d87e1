// The mirror stream as vboard mirror reads it, in pieces of any size, and every way it can be
// malformed; the decoding of a camera frame (its hash comes with its last read) and of the
// keys and switches the board answered.
#include "base/unique_fd.h"
#include "bus_protocol.h"
#include "mirror_board.h"
#include "mirror_stream.h"
#include "tobrin/camera.h"
#include "tobrin/mirror.h"
#include "tobrin/panel.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace
{

using vboard::mirror::MirrorBoard;
using vboard::mirror::MirrorOp;
using vboard::mirror::MirrorReader;
using Bytes = std::vector<std::uint8_t>;

// Builds mirror streams in memory, message by message, and checks what is read from them. A
// well-formed stream opens with a greeting, and after it each operation is followed by its reply
// before the next operation. The reader tests feed such bytes to a MirrorReader, which appends
// finished operations to a list and returns an error text, empty when all is well. The board tests
// go one step further: they apply those operations to a MirrorBoard, which writes a trace to a
// temporary file, and compare its JSON lines.
void put(Bytes &stream, BusMessage m, const Bytes &data = {})
{
    // The length is taken from the bytes that follow, so header and data agree; a bad length has
    // to be appended by hand.
    m.data_len = static_cast<std::uint32_t>(data.size());
    std::uint8_t header[BUS_FRAME_HEADER_SIZE];
    bus_encode_header(header, &m);
    stream.insert(stream.end(), header, header + sizeof header);
    stream.insert(stream.end(), data.begin(), data.end());
}

BusMessage message(std::uint8_t type, std::uint32_t request = 0, std::uint64_t value = 0,
                   std::int32_t ret = 0, std::uint8_t dev = 0)
{
    BusMessage m{};
    m.type = type;
    m.request = request;
    m.value = value;
    m.ret = ret;
    m.dev = dev;
    return m;
}

Bytes hello(std::uint32_t options = 0, std::int32_t dropped = 0)
{
    Bytes s;
    // The greeting reuses the general fields: request carries the option bits, value the protocol
    // version and ret the count of dropped operations.
    put(s, message(BUS_HELLO, options, BUS_VERSION, dropped));
    return s;
}

// An operation and its reply: descriptor fd, answered at board time t.
void op(Bytes &s, BusMessage asked, const Bytes &in, int fd, std::int32_t ret, std::uint64_t t,
        const Bytes &out = {})
{
    // The operation goes out without its descriptor. The reply brings that in request, the board
    // time in value and the result in ret.
    put(s, asked, in);
    put(s, message(BUS_REPLY, static_cast<std::uint32_t>(fd), t, ret), out);
}

Bytes le64(std::uint64_t v)
{
    Bytes b(8);
    // Low byte first: 0x1111 becomes 11 11 and six zero bytes.
    for (int i = 0; i < 8; ++i)
        b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
}

TEST(MirrorReader, DecodesOperationsFedInAnyPieces)
{
    Bytes s = hello(TOBRIN_MIRROR_WHOLE_FRAMES, 7);
    op(s, message(BUS_OPEN, 0, 2, 0, 1), {}, 5, 5, 100);
    op(s, message(BUS_IOCTL, HUHU_SET_LED, 0x1234), {0x5a, 0}, 5, 0, 200);
    op(s, message(BUS_SLEEP, 0, 1000), {}, -1, 0, 300);
    // The whole stream at once, then single bytes, then sevens, so that messages are also cut
    // across calls and the reader has to keep the unfinished part.
    for (std::size_t piece : {s.size(), std::size_t{1}, std::size_t{7}}) {
        MirrorReader reader;
        std::vector<MirrorOp> ops;
        for (std::size_t at = 0; at < s.size(); at += piece) {
            // The last piece may be shorter than the others.
            const std::size_t n = std::min(piece, s.size() - at);
            ASSERT_EQ(reader.feed({s.data() + at, n}, ops), "");
        }
        EXPECT_TRUE(reader.whole_frames());
        EXPECT_EQ(reader.dropped(), 7u);
        // The stream ends on a reply, so no operation is left waiting for one.
        EXPECT_FALSE(reader.pending());
        ASSERT_EQ(ops.size(), 3u) << "pieces of " << piece;
        EXPECT_EQ(ops[0].type, BUS_OPEN);
        EXPECT_EQ(ops[0].bus, 1);
        EXPECT_EQ(ops[0].ret, 5);
        EXPECT_EQ(ops[0].t, 100u);
        EXPECT_EQ(ops[1].request, HUHU_SET_LED);
        EXPECT_EQ(ops[1].value, 0x1234u);
        EXPECT_EQ(ops[1].in, (Bytes{0x5a, 0}));
        EXPECT_EQ(ops[1].fd, 5);
        EXPECT_EQ(ops[2].type, BUS_SLEEP);
        EXPECT_EQ(ops[2].value, 1000u);
    }
}

TEST(MirrorReader, MalformedStreamsAreRefusedWithTheReason)
{
    struct Case {
        const char *name;
        Bytes stream;
        const char *reason;
    };
    Bytes no_hello;
    op(no_hello, message(BUS_CLOSE), {}, 3, 0, 1);
    Bytes reply_first = hello();
    put(reply_first, message(BUS_REPLY, 3, 1, 0));
    Bytes two_ops = hello();
    put(two_ops, message(BUS_CLOSE));
    put(two_ops, message(BUS_CLOSE));
    Bytes old_version;
    put(old_version, message(BUS_HELLO, 0, 1));
    // The greeting did not announce whole frames, so the data of a read's reply must be an 8-byte
    // hash, however many bytes the read returned. Here it is 4 bytes for a read of 100.
    Bytes short_hash = hello();
    op(short_hash, message(BUS_READ, 0, 100), {}, 3, 100, 1, Bytes(4));
    Bytes bad_length = hello();
    // Only these four bytes follow the greeting: the length is judged without waiting for the rest
    // of a header.
    bad_length.insert(bad_length.end(), {0xff, 0xff, 0xff, 0x7f});
    Bytes data_on_close = hello();
    put(data_on_close, message(BUS_CLOSE), Bytes{1});
    const Case cases[] = {
        {"no greeting", no_hello, "no greeting"},
        {"reply first", reply_first, "a reply without an operation"},
        {"two operations", two_ops, "an operation before the reply"},
        {"old version", old_version, "protocol version 1"},
        {"short hash", short_hash, "hash is not 8 bytes"},
        {"bad length", bad_length, "length out of range"},
        {"data on close", data_on_close, "data on a message that carries none"},
    };
    for (const Case &c : cases) {
        MirrorReader reader;
        std::vector<MirrorOp> ops;
        const std::string error = reader.feed(c.stream, ops);
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        // An error is final: even a correct greeting fed afterwards gets the same text back.
        EXPECT_EQ(reader.feed(hello(), ops), error) << c.name << ": nothing more is read";
    }
}

// The lines a MirrorBoard writes for a stream, as JSON.
std::vector<nlohmann::json> decoded(const Bytes &stream)
{
    std::FILE *file = std::tmpfile();
    std::vector<nlohmann::json> lines;
    {
        // The trace owns and closes its descriptor, so it gets a duplicate and the file stays open
        // for reading back.
        vboard::Trace trace(tobrin::base::UniqueFd(::dup(fileno(file))));
        MirrorBoard board(trace);
        MirrorReader reader;
        std::vector<MirrorOp> ops;
        EXPECT_EQ(reader.feed(stream, ops), "");
        for (const MirrorOp &o : ops)
            board.apply(o, reader.whole_frames());
        // A frame's hash arrives with a later read than the status line that shows it, so the
        // board is told that no more operations will come before the lines are read.
        board.flush();
    } // the trace is written whole
    // The duplicate shares its file position with the original, which therefore stands at the end
    // of what was written.
    std::rewind(file);
    char line[4096];
    // A trace line has to fit the buffer, 4095 characters with its newline; a longer one would
    // come in parts and fail to parse.
    while (std::fgets(line, sizeof line, file))
        lines.push_back(nlohmann::json::parse(line));
    std::fclose(file);
    return lines;
}

TEST(MirrorBoard, FrameHashComesWithTheLastRead)
{
    Bytes record(CCM_CONTROL_SIZE);
    // 4 by 2 pixels at one byte each make the frame_size of 8 expected below.
    record[CCM_OFF_WIDTH] = 4;
    record[CCM_OFF_HEIGHT] = 2;
    Bytes ready = record;
    ready[CCM_OFF_STATUS] = CCM_STATUS_READY;
    Bytes s = hello();
    op(s, message(BUS_OPEN, 0, 2, 0, 2), {}, 4, 4, 1);
    op(s, message(BUS_IOCTL, CCM_START), record, 4, 0, 2, record);
    op(s, message(BUS_IOCTL, CCM_GET_STATUS), {}, 4, 0, 3, ready);
    // The first read gets 5 of the 8 bytes. The second asks for 8 and gets the remaining 3, which
    // completes the frame, and the third gets 0.
    op(s, message(BUS_READ, 0, 5), {}, 4, 5, 4, le64(0x1111));
    op(s, message(BUS_READ, 0, 8), {}, 4, 3, 5, le64(0xabcdef0123456789));
    op(s, message(BUS_READ, 0, 8), {}, 4, 0, 6);
    const auto lines = decoded(s);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0]["ret"], 0) << "an open is traced as 0";
    EXPECT_EQ(lines[1]["frame_size"], 8);
    EXPECT_EQ(lines[2]["status"], 2);
    EXPECT_EQ(lines[2]["frame"], 0);
    // The hash stands on the status line, and it is the one from the completing read; 0x1111, from
    // the partial read, is not shown.
    EXPECT_EQ(lines[2]["hash"], "abcdef0123456789");
    EXPECT_EQ(lines[3]["offset"], 0);
    EXPECT_EQ(lines[3].value("complete", false), false);
    // The second read starts where the first one's 5 bytes ended.
    EXPECT_EQ(lines[4]["offset"], 5);
    EXPECT_EQ(lines[4]["complete"], true);
    EXPECT_FALSE(lines[5].contains("frame")) << "a read after the frame's end gives nothing";
}

TEST(MirrorBoard, KeysAndSwitchesAsTheBoardAnswered)
{
    Bytes s = hello();
    op(s, message(BUS_OPEN, 0, 2, 0, 1), {}, 3, 3, 1);
    op(s, message(BUS_IOCTL, DIPSW_READ), {}, 3, 0, 2, Bytes{0xa5, 0});
    // A negative result is a negated errno: -11 is EAGAIN on Linux, the answer when no key waits.
    op(s, message(BUS_IOCTL, KEYPAD_PEEK_KEY), {}, 3, -11, 3);
    // The key code is the second of the two bytes; peek and take both answer with the same pair.
    op(s, message(BUS_IOCTL, KEYPAD_PEEK_KEY), {}, 3, 0, 4, Bytes{0, 7});
    op(s, message(BUS_IOCTL, KEYPAD_TAKE_KEY), {}, 3, 0, 5, Bytes{0, 7});
    op(s, message(BUS_IOCTL, HUHU_SET_LED), {0x3c, 0}, 3, 0, 6);
    op(s, message(BUS_CLOSE), {}, 3, 0, 7);
    const auto lines = decoded(s);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[1]["dip"], 0xa5);
    EXPECT_EQ(lines[2]["errno"], "EAGAIN");
    EXPECT_EQ(lines[3]["code"], 7);
    EXPECT_EQ(lines[3]["waiting"], 1) << "a peek leaves the key";
    EXPECT_EQ(lines[4]["code"], 7);
    // Taking the key, unlike peeking, removes it, so the count falls from 1 to 0.
    EXPECT_EQ(lines[4]["waiting"], 0);
    EXPECT_EQ(lines[5]["leds"], 0x3c);
    EXPECT_EQ(lines[6]["op"], "close");
    // Board time is counted in microseconds and traced in seconds, so the close answered at 7
    // reads 0.000007.
    EXPECT_DOUBLE_EQ(lines[6]["t"].get<double>(), 0.000007) << "the board's own clock";
}

} // namespace
