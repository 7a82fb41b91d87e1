// The frame read: a camera descriptor that hands out a frame in pieces, ends early, fails.
// A SOCK_SEQPACKET pair stands in for the camera: every read takes one message.
#include "ccm.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

class FrameReadTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_), 0);
        std::memset(imgbuf, 0xEE, sizeof imgbuf);
        alarm(20); // a frame read that never returns fails the test instead of hanging it
    }
    void TearDown() override
    {
        alarm(0);
        for (int fd : fds_)
            if (fd >= 0)
                close(fd);
    }
    int camera() const { return fds_[0]; }
    void send_piece(size_t size, uint8_t value)
    {
        std::vector<uint8_t> piece(size, value);
        ASSERT_EQ(send(fds_[1], piece.data(), piece.size(), 0), static_cast<ssize_t>(size));
    }
    // One piece a pair: its value and its size.
    void send_pieces(const std::vector<std::pair<uint8_t, size_t>> &pieces)
    {
        for (auto [value, size] : pieces)
            send_piece(size, value);
    }
    void close_device_side()
    {
        close(fds_[1]);
        fds_[1] = -1;
    }
    void receive_timeout(int ms)
    {
        timeval tv{0, ms * 1000};
        ASSERT_EQ(setsockopt(camera(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
    }
    // Runs of equal bytes in imgbuf[0, end): value and length.
    std::vector<std::pair<uint8_t, size_t>> runs(size_t end) const
    {
        std::vector<std::pair<uint8_t, size_t>> r;
        for (size_t i = 0; i < end; ++i) {
            if (r.empty() || r.back().first != imgbuf[i])
                r.push_back({imgbuf[i], 0});
            ++r.back().second;
        }
        return r;
    }
    int fds_[2] = {-1, -1};
};

using Runs = std::vector<std::pair<uint8_t, size_t>>;

TEST_F(FrameReadTest, PiecesLandOneAfterTheOther)
{
    const Runs pieces{{1, 1000}, {2, 30000}, {3, 45800}};
    send_pieces(pieces);
    EXPECT_EQ(CCM_read_frame(camera(), 76800), 76800u);
    EXPECT_EQ(runs(76800), pieces);
}

TEST_F(FrameReadTest, EachReadAsksOnlyForTheRemainder)
{
    // The next frame's bytes wait already: the read must not take them.
    send_pieces({{1, 100}, {2, 50}, {9, 70}});
    EXPECT_EQ(CCM_read_frame(camera(), 150), 150u);
    EXPECT_EQ(runs(151), (Runs{{1, 100}, {2, 50}, {0xEE, 1}}));
    uint8_t next[100];
    EXPECT_EQ(recv(camera(), next, sizeof next, MSG_DONTWAIT), 70);
}

TEST_F(FrameReadTest, ZeroEndsTheFrameEarlyAndKeepsTheRest)
{
    send_pieces({{4, 500}, {0, 0}, {5, 500}}); // the empty piece: a read that answers 0
    EXPECT_EQ(CCM_read_frame(camera(), 76800), 500u);
    EXPECT_EQ(runs(76800), (Runs{{4, 500}, {0xEE, 76300}}));
}

TEST_F(FrameReadTest, ClosedDeviceEndsTheFrame)
{
    send_piece(10, 6);
    close_device_side();
    EXPECT_EQ(CCM_read_frame(camera(), 76800), 10u);
    EXPECT_EQ(runs(76800), (Runs{{6, 10}, {0xEE, 76790}}));
}

TEST_F(FrameReadTest, FailedReadsAddNothingAndTheFrameGoesOn)
{
    // The first half is there; the second comes after several reads have timed out.
    receive_timeout(50);
    send_piece(400, 7);
    std::thread late([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        send_piece(600, 8);
    });
    uint32_t got = CCM_read_frame(camera(), 1000);
    late.join();
    EXPECT_EQ(got, 1000u);
    EXPECT_EQ(runs(1001), (Runs{{7, 400}, {8, 600}, {0xEE, 1}}));
}

TEST_F(FrameReadTest, EndlessFailuresAreBounded)
{
    receive_timeout(1);
    send_piece(300, 3);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CCM_read_frame(camera(), 76800), 300u);
    auto took = std::chrono::steady_clock::now() - start;
    // At most CCM_READ_FAILURES_MAX timed-out reads of 1 ms each (plus scheduling).
    EXPECT_GE(took, std::chrono::milliseconds(CCM_READ_FAILURES_MAX));
    EXPECT_EQ(runs(76800), (Runs{{3, 300}, {0xEE, 76500}}));

    // A descriptor that is not open at all fails every read.
    EXPECT_EQ(CCM_read_frame(-1, 76800), 0u);
}

TEST_F(FrameReadTest, SizeZeroReadsNothing)
{
    send_piece(10, 1);
    EXPECT_EQ(CCM_read_frame(camera(), 0), 0u);
    EXPECT_EQ(imgbuf[0], 0xEE);
    // The waiting message is still there: the zero-count read took nothing.
    uint8_t waiting[20];
    EXPECT_EQ(recv(camera(), waiting, sizeof waiting, MSG_DONTWAIT), 10);
    // The one read is made also on a failing device, and is not repeated.
    EXPECT_EQ(CCM_read_frame(-1, 0), 0u);
}

} // namespace
