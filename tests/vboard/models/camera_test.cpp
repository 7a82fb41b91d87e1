// The camera model: request replies, start and status records, the status list, frame
// rate and rate-0 behaviour, chunked reads, frame counters and hashes.
#include "case_name.h"
#include "models/camera.h"
#include "models/frame_hash.h"
#include "reply_bytes.h"
#include "tobrin/byteorder.h"

#include <cerrno>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numeric>
#include <stdexcept>

using vboard::Camera;
using vboard::CameraConfig;
using vboard::DeviceReply;
using vboard::StatusPolled;
using vboard_test::argument_after;
using vboard_test::Bytes;
using vboard_test::extra_of;

namespace
{

// A start record as the PC App sends it: command 0, option 7, size bytes it leaves at
// 0xff, setting 120, status 0x55.
const Bytes START_RECORD{0x00, 0x07, 0xff, 0xff, 0xff, 0xff, 0x78, 0x55};

// Frames whose bytes tell their number and position.
void draw_numbered(std::span<std::uint8_t> f, std::uint32_t, std::uint32_t, std::uint64_t k)
{
    for (std::size_t i = 0; i < f.size(); ++i) {
        // The cast keeps the low eight bits. Because 7 is odd, 256 neighbouring bytes all differ,
        // so a lost, repeated or shifted piece shows up in a comparison. The next frame is 31
        // higher at each position: frame 0 starts 0, 7, 14 and frame 1 starts 31, 38, 45.
        f[i] = static_cast<std::uint8_t>(i * 7 + k * 31);
    }
}
// Serves both sides of a comparison: it goes into the camera's configuration, and called as
// numbered(w, h, k) it yields the whole frame k to expect.
const vboard::FrameSource numbered{draw_numbered};

CameraConfig config_with(std::vector<std::uint8_t> statuses, double fps = 30.0)
{
    // A list that isn't empty decides every poll and the rate then plays no part; an empty list
    // leaves readiness to fps. The size stays at the default 320x240, which is the 76800 bytes the
    // tests count with.
    CameraConfig c;
    c.statuses = std::move(statuses);
    c.fps = fps;
    c.source = numbered;
    return c;
}

DeviceReply start(Camera &cam, vboard::BoardTime now = 0)
{
    return cam.ioctl(CCM_START, START_RECORD, 0, now);
}
// A camera opened and started at board time 0.
Camera opened_and_started(CameraConfig config)
{
    Camera cam(std::move(config));
    cam.open(0);
    start(cam);
    return cam;
}
DeviceReply status(Camera &cam, vboard::BoardTime now = 0)
{
    return cam.ioctl(CCM_GET_STATUS, {}, 0, now);
}
// Polling changes the camera: each call uses up one entry of the status list or takes the frame
// that is due. Adding or dropping a call therefore shifts what later polls and reads see.
std::uint8_t status_byte(Camera &cam, vboard::BoardTime now = 0)
{
    const DeviceReply r = status(cam, now);
    EXPECT_EQ(r.ret, 0);
    return argument_after(CCM_GET_STATUS, r)[CCM_OFF_STATUS];
}

// Reads until the model answers 0, asking for `ask` bytes each time; the bound keeps a
// faulty model from looping forever.
Bytes read_all(Camera &cam, std::size_t ask, std::vector<int> *sizes = nullptr)
{
    Bytes got;
    for (int i = 0; i < 1000000; ++i) {
        const DeviceReply r = cam.read(ask, 0);
        EXPECT_GE(r.ret, 0);
        // The returned count and the bytes handed out must agree. A negative result counts as 0
        // here, so an error has to come without data.
        EXPECT_EQ(r.out.size(), static_cast<std::size_t>(std::max(r.ret, 0)));
        if (r.ret <= 0) {
            return got;
        }
        // The closing 0 has already returned above, so sizes holds just the pieces that carried
        // data.
        if (sizes) {
            sizes->push_back(r.ret);
        }
        got.insert(got.end(), r.out.begin(), r.out.end());
    }
    ADD_FAILURE() << "read never answered 0";
    return got;
}

// The size bytes go in as 0xff, so a model that left them alone would be caught. The 0x0 case
// shows that an empty frame size is accepted at the start.
TEST(CameraRequests, StartReportsTheSizeAndKeepsTheOtherBytes)
{
    for (auto [w, h] :
         {std::pair<std::uint16_t, std::uint16_t>{320, 240}, {160, 120}, {400, 300}, {0, 0}}) {
        CameraConfig c;
        c.width = w;
        c.height = h;
        Camera cam(c);
        cam.open(0);
        const DeviceReply r = start(cam);
        ASSERT_EQ(r.ret, 0);
        Bytes want = START_RECORD;
        // The expected record begins as a copy of the request, and four bytes of it are replaced:
        // 320 becomes 0x40 0x01 and 240 becomes 0xf0 0x00. The other four must come back as they
        // were sent.
        tobrin_put_le16(want.data() + CCM_OFF_WIDTH, w);
        tobrin_put_le16(want.data() + CCM_OFF_HEIGHT, h);
        EXPECT_EQ(argument_after(CCM_START, r), want) << w << "x" << h;
        const auto started = extra_of<vboard::CameraStarted>(r);
        EXPECT_EQ(started.width, w);
        EXPECT_EQ(started.height, h);
        // The product needs 32 bits: 400 x 300 is 120000, which a 16-bit field could not hold.
        EXPECT_EQ(started.frame_size, std::uint32_t{w} * h);
        EXPECT_TRUE(cam.started());
    }
}

TEST(CameraRequests, LaterStartsReportTheLaterSizesInTurnAndTheLastStays)
{
    CameraConfig c = config_with({2});
    c.later_sizes = {{160, 120}, {8, 4}};
    Camera cam(c);
    cam.open(0);
    // The first start uses the configured width and height, the next two take the later sizes, and
    // the fourth has no entry left and so repeats 8x4.
    const std::pair<std::uint16_t, std::uint16_t> want[] = {{320, 240}, {160, 120}, {8, 4}, {8, 4}};
    for (const auto &[w, h] : want) {
        const DeviceReply r = start(cam);
        ASSERT_EQ(r.ret, 0);
        const Bytes record = argument_after(CCM_START, r);
        EXPECT_EQ(tobrin_get_le16(record.data() + CCM_OFF_WIDTH), w);
        EXPECT_EQ(tobrin_get_le16(record.data() + CCM_OFF_HEIGHT), h);
        // The status record and the frame follow the size of the last start.
        const DeviceReply polled = status(cam);
        const Bytes st = argument_after(CCM_GET_STATUS, polled);
        EXPECT_EQ(tobrin_get_le16(st.data() + CCM_OFF_WIDTH), w);
        const auto frame = extra_of<StatusPolled>(polled).frame;
        ASSERT_TRUE(frame);
        // Asking for 1048576 bytes gets the largest of these frames in a single read, and a second
        // read answers 0. The frame number comes from the poll because numbering runs on over the
        // starts while the size changes.
        EXPECT_EQ(read_all(cam, 1u << 20), numbered(w, h, *frame));
    }
    CameraConfig too_big;
    // The later sizes are validated as well as the first one. Here width and height are at their
    // defaults, so the rejection can come from the list alone.
    too_big.later_sizes = {{65535, 65535}};
    EXPECT_FALSE(Camera::validate(too_big).empty());
}

// The poll is sent without input, so the 0x07 and 0x78 in the answer are remembered from the start
// record. The size is filled in by the camera, and the last byte, 0x55 in the start record, now
// holds the status 2.
TEST(CameraRequests, StatusFillsTheWholeRecord)
{
    Camera cam = opened_and_started(config_with({2}));
    const DeviceReply r = status(cam);
    ASSERT_EQ(r.ret, 0);
    EXPECT_EQ(argument_after(CCM_GET_STATUS, r),
              (Bytes{0x00, 0x07, 0x40, 0x01, 0xF0, 0x00, 0x78, 0x02}));
}

// The two flags bring the camera into a state before the request under test is sent. A row with
// started set needs open as well, since a start on a closed camera fails and would end the test
// early.
struct RequestCase {
    const char *name;
    bool open;
    bool started;
    std::uint32_t request;
    Bytes in;
    int ret;
};

class CameraRequestTest : public ::testing::TestWithParam<RequestCase>
{
};

TEST_P(CameraRequestTest, Result)
{
    const RequestCase &c = GetParam();
    Camera cam(config_with({2}));
    if (c.open) {
        cam.open(0);
    }
    if (c.started) {
        ASSERT_EQ(start(cam).ret, 0);
    }
    const DeviceReply r = cam.ioctl(c.request, c.in, 0, 0);
    EXPECT_EQ(r.ret, c.ret);
    // Direction and size are encoded in the request number itself, so the expected reply length
    // needs no column of its own. Failed requests, and those that return no argument, must leave
    // the output empty.
    if (r.ret == 0 && (tobrin_ioc_dir(c.request) & TOBRIN_IOC_READ)) {
        EXPECT_EQ(r.out.size(), tobrin_ioc_size(c.request));
    } else {
        EXPECT_TRUE(r.out.empty());
    }
}

// The rows also fix which error wins: a status request on a camera neither open nor started gives
// -EBADF, not -EINVAL. A stop is accepted without a start, while capture and status are not. The
// size is part of a request's identity, so status with size 4 is an unknown request and gives
// -ENOTTY.
INSTANTIATE_TEST_SUITE_P(
    EveryRequest, CameraRequestTest,
    ::testing::Values(
        RequestCase{"start", true, false, CCM_START, START_RECORD, 0},
        RequestCase{"start_again", true, true, CCM_START, START_RECORD, 0},
        RequestCase{"stop", true, true, CCM_STOP, {}, 0},
        RequestCase{"stop_not_started", true, false, CCM_STOP, {}, 0},
        RequestCase{"capture", true, true, CCM_CAPTURE, START_RECORD, 0},
        RequestCase{"capture_not_started", true, false, CCM_CAPTURE, START_RECORD, -EINVAL},
        RequestCase{"status", true, true, CCM_GET_STATUS, {}, 0},
        RequestCase{"status_not_started", true, false, CCM_GET_STATUS, {}, -EINVAL},
        RequestCase{"start_not_open", false, false, CCM_START, START_RECORD, -EBADF},
        RequestCase{"status_not_open", false, false, CCM_GET_STATUS, {}, -EBADF},
        RequestCase{"short_start_record", true, false, CCM_START, Bytes(4, 0), -EFAULT},
        RequestCase{"unknown_number", true, true, tobrin_io(CAMERA_IOC_TYPE, 0x04), {}, -ENOTTY},
        RequestCase{"panel_request", true, true, tobrin_io('x', 0x00), {}, -ENOTTY},
        RequestCase{
            "status_wrong_size", true, true, tobrin_ior(CAMERA_IOC_TYPE, 0x03, 4), {}, -ENOTTY}),
    testsupport::RowName{});

// Eight polls run over a list of five, so polls 5 to 7 see entries 0 to 2 again. Frames are
// numbered by the 2s alone, at polls 2, 4 and 7, and nothing is read in between: an unread frame
// does not hold up the next one.
TEST(CameraStatus, StatusListCyclesAndEachTwoMakesAFrame)
{
    Camera cam = opened_and_started(config_with({3, 1, 2, 0, 2}));
    const std::uint8_t want[] = {3, 1, 2, 0, 2, 3, 1, 2};
    const std::optional<std::uint64_t> frame[] = {{}, {}, 0, {}, 1, {}, {}, 2};
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const auto polled = extra_of<StatusPolled>(status(cam));
        EXPECT_EQ(polled.status, want[i]) << "poll " << i;
        EXPECT_EQ(polled.frame, frame[i]) << "poll " << i;
    }
}

// Without the restart the poll after the second start would give 2, the entry that was next in
// turn.
TEST(CameraStatus, SecondStartBeginsTheListAgain)
{
    Camera cam = opened_and_started(config_with({3, 2}));
    EXPECT_EQ(status_byte(cam), 3);
    start(cam);
    EXPECT_EQ(status_byte(cam), 3);
    EXPECT_EQ(status_byte(cam), 2);
}

// An empty list together with rate 0 ties the frames to reading. A frame is 20 bytes here, so a
// read of 5 leaves it unfinished and the camera stays busy until the other 15 are gone.
TEST(CameraStatus, RateZeroMakesAFrameReadyOnceTheLastWasReadCompletely)
{
    CameraConfig c = config_with({}, 0.0);
    c.width = 10;
    c.height = 2;
    Camera cam = opened_and_started(c);
    EXPECT_EQ(status_byte(cam), CCM_STATUS_READY) << "the first poll finds a frame";
    EXPECT_EQ(status_byte(cam), vboard::CAMERA_STATUS_BUSY) << "frame not read yet";
    ASSERT_EQ(cam.read(5, 0).ret, 5);
    EXPECT_EQ(status_byte(cam), vboard::CAMERA_STATUS_BUSY) << "frame read in part";
    // Asking for more than is left gives the remainder, 20 - 5 = 15, and does not run on into
    // another frame.
    ASSERT_EQ(cam.read(100, 0).ret, 15);
    EXPECT_EQ(cam.frames_read(), 1u);
    const auto again = extra_of<StatusPolled>(status(cam));
    EXPECT_EQ(again.status, CCM_STATUS_READY);
    EXPECT_EQ(again.frame, 1u);
    EXPECT_EQ(cam.next_event(0), std::nullopt) << "no frame comes by time";
}

TEST(CameraStatus, FrameRateMakesFramesReadyOnTheBoardClock)
{
    Camera cam(config_with({}, 30.0));
    cam.open(0);
    // A start time other than 0 shows that the periods count from the start and not from the
    // beginning of board time.
    const vboard::BoardTime t0 = 5000000;
    start(cam, t0);
    // Frame n is ready ceil(n * 1e6 / 30) microseconds after the start.
    EXPECT_EQ(cam.next_event(t0), t0 + 33334);
    // The three polls stand on both sides of the edge: 1e6 / 30 is 33333.3, so at 33333 the frame
    // is not there yet and at 33334 it is.
    EXPECT_EQ(status_byte(cam, t0), vboard::CAMERA_STATUS_BUSY);
    EXPECT_EQ(status_byte(cam, t0 + 33333), vboard::CAMERA_STATUS_BUSY);
    EXPECT_EQ(status_byte(cam, t0 + 33334), CCM_STATUS_READY);
    EXPECT_EQ(status_byte(cam, t0 + 33334), vboard::CAMERA_STATUS_BUSY) << "one frame per period";
    // The second time is worked out from the start and not by adding rounded periods: 2e6 / 30
    // rounds up to 66667, while twice 33334 would be 66668.
    EXPECT_EQ(cam.next_event(t0 + 33334), t0 + 66667);
    EXPECT_EQ(status_byte(cam, t0 + 66667), CCM_STATUS_READY);
    // A slow poller gets one frame for many periods, and the next one a period later.
    EXPECT_EQ(extra_of<StatusPolled>(status(cam, t0 + 1000000)).frame, 2u);
    // The poll at one second fell on slot 30 and settled all earlier ones too. Its frame was
    // number 2 because missed slots use up no numbers. Slot 31 is due at 31e6 / 30, rounded up to
    // 1033334.
    EXPECT_EQ(status_byte(cam, t0 + 1000001), vboard::CAMERA_STATUS_BUSY);
    EXPECT_EQ(cam.next_event(t0 + 1000001), t0 + 1033334);
    // A due frame not yet polled is an event now.
    EXPECT_EQ(cam.next_event(t0 + 2000000), t0 + 2000000);
}

// At 7 frames a second the period is 142857.14 microseconds, so rounding differs from slot to
// slot. The loop jumps from event to event and checks that the announced time is exactly the first
// one at which the frame is ready.
TEST(CameraStatus, RatesWithoutExactPeriodsNeverSkipOrRepeatASlot)
{
    for (double fps : {7.0, 29.97, 30.0, 60.0, 999.0}) {
        Camera cam(config_with({}, fps));
        cam.open(0);
        start(cam, 0);
        vboard::BoardTime now = 0;
        for (int n = 1; n <= 200; ++n) {
            const auto next = cam.next_event(now);
            ASSERT_TRUE(next.has_value());
            // The frame due at now was taken by the previous poll, so the next event must lie
            // ahead. An event at or before now would make a caller that sleeps until it spin on
            // the spot.
            ASSERT_GT(*next, now);
            // This early poll must not use up the slot, or the ready poll one microsecond later
            // would fail.
            EXPECT_EQ(status_byte(cam, *next - 1), vboard::CAMERA_STATUS_BUSY)
                << fps << " fps, frame " << n;
            const auto polled = extra_of<StatusPolled>(status(cam, *next));
            EXPECT_EQ(polled.status, CCM_STATUS_READY) << fps << " fps, frame " << n;
            EXPECT_EQ(polled.frame, n - 1u) << fps << " fps";
            now = *next;
        }
    }
}

TEST(CameraStatus, NoTimedEventsWhenStoppedOrDrivenByTheList)
{
    // This camera also has a rate of 30, and yet it announces no event: the list takes precedence
    // over the clock.
    Camera listed(config_with({2}));
    listed.open(0);
    start(listed);
    EXPECT_EQ(listed.next_event(0), std::nullopt);

    Camera timed(config_with({}, 30.0));
    timed.open(0);
    EXPECT_EQ(timed.next_event(0), std::nullopt) << "not started";
    start(timed);
    // Stopping must withdraw the event that the start had set up, or the board would go on waking
    // for a camera that is off.
    timed.ioctl(CCM_STOP, {}, 0, 0);
    EXPECT_EQ(timed.next_event(0), std::nullopt) << "stopped";
}

// A chunk of 0 sets no limit. The piece is the smallest of chunk, ask and frame size: chunk 4096
// with ask 100 gives 100, and chunk 100000 with ask 76800 gives 76800.
struct ChunkCase {
    std::size_t chunk;
    std::size_t ask;
    std::size_t piece; // the size of every piece but the last
};

class CameraChunkTest : public ::testing::TestWithParam<ChunkCase>
{
};

TEST_P(CameraChunkTest, PiecesJoinToTheFrameAndZeroEndsIt)
{
    const ChunkCase &c = GetParam();
    CameraConfig config = config_with({2});
    config.read_chunk = c.chunk;
    Camera cam = opened_and_started(config);
    // This poll has to come first, since a ready status is what makes a frame for read to hand
    // out.
    ASSERT_EQ(status_byte(cam), CCM_STATUS_READY);
    std::vector<int> sizes;
    const Bytes got = read_all(cam, c.ask, &sizes);
    EXPECT_EQ(got, numbered(320, 240, 0));
    // Division rounded up. For pieces of 4096 it is 80895 / 4096 = 19: eighteen full ones make
    // 73728 and the last has 3072. For 1000 it is 77 pieces, the last of 800.
    const std::size_t pieces = (76800 + c.piece - 1) / c.piece;
    ASSERT_EQ(sizes.size(), pieces);
    // An assertion that ends the test is used because a chunk of 1 gives 76800 pieces, and one
    // wrong size would otherwise be reported thousands of times.
    for (std::size_t i = 0; i + 1 < pieces; ++i) {
        ASSERT_EQ(static_cast<std::size_t>(sizes[i]), c.piece) << "piece " << i;
    }
    EXPECT_EQ(static_cast<std::size_t>(sizes.back()), 76800 - c.piece * (pieces - 1));
    EXPECT_EQ(cam.frames_read(), 1u);
    // No poll has made a new frame, so reading on gives 0 and must not count the finished frame a
    // second time.
    EXPECT_EQ(cam.read(c.ask, 0).ret, 0) << "the frame stays read";
    EXPECT_EQ(cam.frames_read(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Chunks, CameraChunkTest,
                         ::testing::Values(ChunkCase{0, 76800, 76800}, ChunkCase{0, 1000, 1000},
                                           ChunkCase{4096, 76800, 4096}, ChunkCase{4096, 100, 100},
                                           ChunkCase{1, 76800, 1}, ChunkCase{100000, 76800, 76800}),
                         [](const ::testing::TestParamInfo<ChunkCase> &p) {
                             // Chunk sizes 0 and 4096 each occur twice, so the ask is needed to
                             // keep the names unique.
                             return "chunk" + std::to_string(p.param.chunk) + "_ask" +
                                    std::to_string(p.param.ask);
                         });

TEST(CameraRead, ReadsAskingForTheRemainderGetExactlyThat)
{
    // The board program asks for what is still missing each time.
    CameraConfig config = config_with({2});
    // Neither the chunk nor the ask fits the frame evenly: the reads bring 30000, 30000 and then
    // the 16800 that are left.
    config.read_chunk = 30000;
    Camera cam = opened_and_started(config);
    status(cam);
    std::size_t have = 0;
    Bytes got;
    while (have < 76800) {
        const DeviceReply r = cam.read(76800 - have, 0);
        // Stops the test on a 0 or an error; have would not grow and the loop would never end.
        ASSERT_GT(r.ret, 0);
        have += static_cast<std::size_t>(r.ret);
        got.insert(got.end(), r.out.begin(), r.out.end());
    }
    EXPECT_EQ(have, 76800u);
    EXPECT_EQ(got, numbered(320, 240, 0));
}

// Two reads of 6 split a 10-byte frame into 6 and 4 bytes, so the second starts at offset 6 and
// completes it. The second round shows that the offset starts from 0 again with a new frame.
TEST(CameraRead, EachPieceTellsItsFrameItsOffsetAndWhetherItEndsTheFrame)
{
    CameraConfig config = config_with({2});
    config.width = 10;
    config.height = 1;
    Camera cam = opened_and_started(config);
    for (std::uint64_t k = 0; k < 2; ++k) {
        status(cam);
        const auto first = extra_of<vboard::FramePiece>(cam.read(6, 0));
        const auto last = extra_of<vboard::FramePiece>(cam.read(6, 0));
        EXPECT_EQ(first.frame, k);
        EXPECT_EQ(first.offset, 0u);
        EXPECT_FALSE(first.complete);
        EXPECT_EQ(last.frame, k);
        EXPECT_EQ(last.offset, 6u);
        EXPECT_TRUE(last.complete);
    }
    // A read that finds nothing must not report a piece, otherwise a listener would count a frame
    // that was not delivered.
    EXPECT_TRUE(vboard_test::has_no_extra(cam.read(6, 0))) << "nothing left to read";
}

// The same answer, 0, covers several states: before the start, before a poll, after polls that
// gave 1 and 3, and after the stop. Just the third poll, with status 2, puts a frame in reach.
TEST(CameraRead, NoFrameGivesZero)
{
    Camera cam(config_with({1, 3, 2}));
    cam.open(0);
    EXPECT_EQ(cam.read(100, 0).ret, 0) << "not started";
    start(cam);
    EXPECT_EQ(cam.read(100, 0).ret, 0) << "started, no poll";
    status_byte(cam);
    status_byte(cam);
    EXPECT_EQ(cam.read(100, 0).ret, 0) << "polls without a ready status";
    status_byte(cam);
    EXPECT_EQ(cam.read(100, 0).ret, 100);
    // 76700 bytes of the frame are still unread at this point, so the 0 that follows comes from
    // the stop and not from an exhausted frame.
    cam.ioctl(CCM_STOP, {}, 0, 0);
    EXPECT_EQ(cam.read(100, 0).ret, 0) << "stopped";
}

// The height stays 240, but a width of 0 makes the frame empty. The read returns 0 just as it does
// without a frame, so the counter is what shows that one was taken.
TEST(CameraRead, ZeroSizedFrameIsReadByOneEmptyRead)
{
    CameraConfig config = config_with({2});
    config.width = 0;
    Camera cam = opened_and_started(config);
    status(cam);
    EXPECT_EQ(cam.read(0, 0).ret, 0);
    EXPECT_EQ(cam.frames_read(), 1u);
}

// Close follows the same rule as read: without a matching open it fails with -EBADF.
TEST(CameraRead, ReadWithoutOpenIsRefused)
{
    Camera cam;
    EXPECT_EQ(cam.read(10, 0).ret, -EBADF);
    EXPECT_EQ(cam.close(0).ret, -EBADF);
}

TEST(CameraFrames, SizesAboveTheBoardBufferAreHandedOut)
{
    CameraConfig config = config_with({2});
    config.width = 400;
    config.height = 300;
    Camera cam = opened_and_started(config);
    status(cam);
    EXPECT_EQ(read_all(cam, 1 << 20).size(), 120000u);
}

// Switching hashing off must change nothing but the optional hash, which then stays empty; numbers
// and bytes are compared as before.
TEST(CameraFrames, WithoutFrameHashesTheFramesAreTheSameAndCarryNoHash)
{
    CameraConfig c = config_with({2});
    c.hash_frames = false;
    Camera cam = opened_and_started(c);
    for (std::uint64_t k = 0; k < 2; ++k) {
        const auto polled = extra_of<StatusPolled>(status(cam));
        EXPECT_EQ(polled.frame, k);
        EXPECT_FALSE(polled.hash);
        EXPECT_EQ(read_all(cam, 76800), numbered(320, 240, k));
    }
}

TEST(CameraFrames, CounterAndHashFollowEveryFrame)
{
    Camera cam = opened_and_started(config_with({2}));
    std::vector<std::uint64_t> hashes;
    for (std::uint64_t k = 0; k < 3; ++k) {
        const auto polled = extra_of<StatusPolled>(status(cam));
        EXPECT_EQ(polled.frame, k);
        // The hash belongs to the whole frame and is already there at the poll, before a byte has
        // been read.
        EXPECT_EQ(polled.hash, vboard::fnv1a64(numbered(320, 240, k)));
        EXPECT_EQ(read_all(cam, 76800), numbered(320, 240, k));
        hashes.push_back(polled.hash.value_or(0));
    }
    // Guards against a hash that stays constant; frames 0 and 1 differ in each byte, so theirs
    // must differ too.
    EXPECT_NE(hashes[0], hashes[1]);
    EXPECT_EQ(cam.frames_read(), 3u);
}

TEST(CameraFrames, FrameNumbersGoOnAcrossStartsAndOpens)
{
    Camera cam = opened_and_started(config_with({2}));
    status(cam);
    start(cam);
    // Frame 0 was ready and unread before this start. Its number is still spent: the next poll
    // makes frame 1, which the close then drops, and that is why the last poll expects 2.
    EXPECT_EQ(cam.read(10, 0).ret, 0) << "a new start drops the held frame";
    status(cam);
    cam.close(0);
    cam.open(0);
    EXPECT_EQ(cam.ioctl(CCM_GET_STATUS, {}, 0, 0).ret, -EINVAL)
        << "the last close stopped the camera";
    start(cam);
    EXPECT_EQ(extra_of<StatusPolled>(status(cam)).frame, 2u);
}

// A read hands out a view of the frame memory: the piece stays as it was while the next
// frame is made (what a program copies out of shared memory after the reply), in the
// camera's own memory and in memory the board gives it, which is too small is not taken.
TEST(CameraFrames, APieceHandedOutStaysWholeWhileTheNextFrameIsMade)
{
    CameraConfig config = config_with({2});
    config.width = 40;
    config.height = 30;
    // The size comes from the model, not from 40 x 30, because it is the model that decides how
    // much room its frames need. The buffer lives outside the loop, so it outlasts each camera
    // that borrows it.
    std::vector<std::uint8_t> board_memory(Camera::frame_memory_size(config), 0xee);
    for (const char *memory : {"own", "board's", "too small"}) {
        Camera cam(config);
        // One byte short is the closest case that must be turned down; the camera then has to work
        // from its own memory as if none had been offered.
        std::vector<std::uint8_t> small(Camera::frame_memory_size(config) - 1);
        if (std::string(memory) == "board's") {
            cam.use_frame_memory(board_memory);
        }
        if (std::string(memory) == "too small") {
            cam.use_frame_memory(small);
        }
        cam.open(0);
        start(cam);
        status(cam);
        const DeviceReply piece = cam.read(1200, 0);
        ASSERT_EQ(piece.ret, 1200) << memory;
        // This copy is taken before the next poll. The piece itself is a view, so comparing it
        // with the copy later shows whether the memory under it was overwritten.
        const Bytes first(piece.out.begin(), piece.out.end());
        EXPECT_EQ(first, numbered(40, 30, 0)) << memory;
        status(cam); // frame 1, made while the piece of frame 0 is still being copied
        EXPECT_EQ(Bytes(piece.out.begin(), piece.out.end()), first) << memory;
        EXPECT_EQ(read_all(cam, 1200), numbered(40, 30, 1)) << memory;
        // The address tells which memory was used, which the bytes alone could not: they are the
        // same in all three rounds.
        const bool in_board_memory = piece.out.data() >= board_memory.data() &&
                                     piece.out.data() < board_memory.data() + board_memory.size();
        EXPECT_EQ(in_board_memory, std::string(memory) == "board's") << memory;
    }
}

TEST(CameraConfigCheck, RejectsUnusableValues)
{
    struct Case {
        const char *name;
        double fps;
        std::uint16_t w, h;
        bool ok;
    };
    // Limits are tested close to where they bite: 0.01 passes and 0.001 fails. NaN has a row of
    // its own because comparisons such as fps < 0 are false for it, so a plain range check could
    // let it through.
    const Case cases[] = {
        {"default", 30.0, 320, 240, true},
        {"rate_zero", 0.0, 320, 240, true},
        {"large_frame", 30.0, 4096, 4096, true},
        {"negative_rate", -1.0, 320, 240, false},
        {"nan_rate", std::nan(""), 320, 240, false},
        {"infinite_rate", std::numeric_limits<double>::infinity(), 320, 240, false},
        {"rate_too_high", 5000.0, 320, 240, false},
        {"slowest_rate", 0.01, 320, 240, true},
        {"rate_too_slow", 0.001, 320, 240, false},
        {"frame_too_large", 30.0, 65535, 65535, false},
    };
    for (const Case &c : cases) {
        CameraConfig config;
        config.fps = c.fps;
        config.width = c.w;
        config.height = c.h;
        vboard_test::expect_config_verdict<Camera>(c.name, config, c.ok);
    }
}

TEST(CameraFrames, DefaultSourceIsTheMovingPattern)
{
    const vboard::FrameSource moving = *vboard::pattern_frame_source("moving");
    Camera cam;
    cam.open(0);
    start(cam);
    // The default rate has made many slots due by one second, but the poll yields a single frame,
    // number 0. The poll at two seconds then gives number 1.
    EXPECT_EQ(status_byte(cam, 1000000), CCM_STATUS_READY);
    EXPECT_EQ(read_all(cam, 76800), moving(320, 240, 0));
    EXPECT_EQ(status_byte(cam, 2000000), CCM_STATUS_READY);
    EXPECT_EQ(read_all(cam, 76800), moving(320, 240, 1));
    // Without this the two comparisons above would also pass for a picture that stands still.
    EXPECT_NE(moving(320, 240, 0), moving(320, 240, 1));
}

// The camera is open here, so the refusal is -EINVAL for the operation itself and not -EBADF for a
// missing handle.
TEST(CameraRequests, WriteIsRefused)
{
    Camera cam;
    cam.open(0);
    const Bytes data{1};
    EXPECT_EQ(cam.write(data, 0).ret, -EINVAL);
}

} // namespace
