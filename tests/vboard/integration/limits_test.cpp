// Counts and inputs at the edges of their range: sleeps that no board time can hold, a
// board whose replies count more than they carry, a camera picture too large to decode.
#include "bus_protocol.h"
#include "process_runner.h"
#include "tobrin/byteorder.h"
#include "vboard_run.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using testsupport::hex;
using testsupport::RunOptions;
using testsupport::TempDir;
using vboardtest::bus_frame;

namespace
{

// A greeting and then a sleep of us microseconds, as one peer's bytes.
std::string hello_then_sleeps(std::uint64_t us, int sleeps)
{
    BusMessage hello{};
    hello.type = BUS_HELLO;
    hello.value = BUS_VERSION;
    BusMessage sleep{};
    sleep.type = BUS_SLEEP;
    sleep.value = us;
    std::string text = hex(bus_frame(hello));
    for (int i = 0; i < sleeps; ++i)
        text += hex(bus_frame(sleep));
    return text;
}

// The probe on a board, as every vboard run test runs it.
class BusLimits : public vboardtest::VboardRun
{
};

TEST_F(BusLimits, ASleepBeyondBoardTimeWaitsOnTheRealClock)
{
    // Asked for 2^62 us and for the largest count: either waits for as long as board time
    // can hold (no wrap to an instant answer), and the board serves on.
    for (std::uint64_t us : {std::uint64_t{1} << 62, ~std::uint64_t{0}}) {
        SCOPED_TRACE(us);
        auto r = run({"--clock", "real"}, {"bus:" + hello_then_sleeps(us, 1) + ":2:500", "open:lcd",
                                           "ioctl:lcd:DIPSW_READ"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "bus sent=1 replies 0\nopen lcd 0\nioctl lcd 0x80027850 0 0000\n");
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    }
}

TEST_F(BusLimits, BoardTimeSaturatesOnTheVirtualClock)
{
    // Three sleeps of 2^63 us would wrap a 64-bit count twice; board time stops at 2^53 us.
    auto r = run({"--clock", "virtual"},
                 {"bus:" + hello_then_sleeps(std::uint64_t{1} << 63, 3) + ":4:5000", "open:lcd",
                  "ioctlarg:lcd:LCD_CLEAR:0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "bus sent=1 replies 0 0 0 0\nopen lcd 0\nioctl lcd 0x00007800 0\n");
    const auto lines = testsupport::read_lines(trace_path());
    ASSERT_EQ(lines.size(), 5u);
    const std::string limit = "\"t\":9007199254.740992,";
    EXPECT_NE(lines[0].find("\"t\":0.000000,"), std::string::npos) << lines[0];
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_NE(lines[i].find(limit), std::string::npos) << lines[i];
    EXPECT_NE(lines[2].find("\"us\":9223372036854775808"), std::string::npos)
        << "the trace keeps what was asked: " << lines[2];
}

// A stand-in board on a socket of its own that answers every request with the result and
// data its table gives for that message type, to see what the shim makes of them.
class LyingBoard
{
  public:
    struct Reply {
        std::int32_t ret = 0;
        std::uint32_t data_len = 0;
    };

    LyingBoard(const std::string &path, std::vector<std::pair<std::uint8_t, Reply>> replies)
        : replies_(std::move(replies))
    {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        path.copy(sa.sun_path, sizeof sa.sun_path - 1);
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        EXPECT_EQ(listen(listener_, 4), 0);
        thread_ = std::thread([this] { serve(); });
    }

    ~LyingBoard()
    {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

  private:
    void serve()
    {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0)
                continue;
            while (answer_one(fd)) {
            }
            ::close(fd);
        }
    }

    bool answer_one(int fd)
    {
        std::uint8_t head[BUS_FRAME_HEADER_SIZE];
        if (!recv_all(fd, head, sizeof head))
            return false;
        std::vector<std::uint8_t> data(tobrin_get_le32(head + BUS_PREFIX_SIZE + 20));
        if (!data.empty() && !recv_all(fd, data.data(), data.size()))
            return false;
        Reply reply{};
        for (const auto &[type, r] : replies_)
            if (type == head[BUS_PREFIX_SIZE])
                reply = r;
        std::vector<std::uint8_t> out(reply.data_len, 0x5a);
        BusMessage m{};
        m.type = BUS_REPLY;
        m.ret = reply.ret;
        m.data_len = reply.data_len;
        m.data = out.data();
        auto bytes = bus_frame(m);
        return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }

    static bool recv_all(int fd, std::uint8_t *p, std::size_t n)
    {
        while (n > 0) {
            ssize_t r = recv(fd, p, n, 0);
            if (r <= 0)
                return false;
            p += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }

    std::vector<std::pair<std::uint8_t, Reply>> replies_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(BusLimits, TheShimRefusesRepliesThatCountMoreThanTheyCarry)
{
    TempDir dir;
    const std::string bus = dir.file("bus");
    LyingBoard board(bus, {{BUS_READ, {1000, 10}},      // a read of 1000 with 10 bytes
                           {BUS_WRITE, {99, 0}},        // took 99 of 2 bytes
                           {BUS_IOCTL, {INT32_MIN, 0}}, // an errno out of range
                           {BUS_CLOSE, {-EBUSY, 0}}});  // a true errno passes
    RunOptions o;
    o.env = {"VBOARD_BUS=" + bus, std::string("LD_PRELOAD=") + SHIM_LIB,
             "ASAN_OPTIONS=verify_asan_link_order=0"};
    auto r = testsupport::run_process({PROBE_BIN, "open:cmos", "read:cmos:16", "write:cmos:0102",
                                       "ioctl:cmos:CCM_GET_STATUS", "close:cmos"},
                                      o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "open cmos 0\n"
                     "read cmos -1 EIO hash=cbf29ce484222325\n"
                     "write cmos -1 EIO\n"
                     "ioctl cmos 0x80086e03 -1 EIO ffffffffffffffff\n"
                     "close cmos -1 EBUSY\n");
}

std::string be32(std::uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::string png_chunk(const std::string &type, const std::string &data)
{
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(type.data()), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size()));
    return be32(static_cast<std::uint32_t>(data.size())) + type + data +
           be32(static_cast<std::uint32_t>(crc));
}

// A black 16-bit grey PNG of side x side, compressed row by row (it is small on disk).
std::string black_png16(std::uint32_t side)
{
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, Z_BEST_SPEED), Z_OK);
    std::vector<Bytef> row(1 + 2 * std::size_t{side}, 0);
    std::string idat;
    std::vector<Bytef> out(1 << 16);
    for (std::uint32_t y = 0; y <= side; ++y) {
        z.next_in = row.data();
        z.avail_in = y < side ? static_cast<uInt>(row.size()) : 0;
        int flush = y < side ? Z_NO_FLUSH : Z_FINISH;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            idat.append(reinterpret_cast<char *>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    std::string ihdr = be32(side) + be32(side) + std::string("\x10\0\0\0\0", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", idat) +
           png_chunk("IEND", "");
}

TEST(InputLimits, ACameraPictureTooLargeToDecodeIsABadValue)
{
    // 8192x8192 at 16 bits decodes to 128 MiB (and took the board to hundreds of MiB).
    TempDir dir;
    const std::string path = dir.write("huge.png", black_png16(8192));
    RunOptions o;
    o.env = {"TMPDIR=" + dir.path()};
    auto r =
        testsupport::run_process({VBOARD_BIN, "run", "--camera-source", path, "--", "true"}, o);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "vboard: --camera-source: the image 8192x8192 (1 channel, 16-bit) takes "
                     "134217728 bytes to decode, more than the limit of 67108864, got " +
                         path + "\n");
}

} // namespace
