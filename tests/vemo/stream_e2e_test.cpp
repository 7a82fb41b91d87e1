// The camera-to-PC stream on the virtual board against a stand-in PC App on a free port of
// its own: vboard run --pc sends the board's connection to the PC App's port there.
#include "case_name.h"
#include "ccm.h"
#include "tobrin/byteorder.h"
#include "vemo_run.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <sys/socket.h>

namespace
{

using namespace vemotest;
using testsupport::PrintTo;

// Plays the PC's side of a stream while the program runs on a background board, then checks three
// views of the run: the bytes received, the console text and the traced device requests. The usual
// order is to connect, send start, capture and stop messages, take the frames, see the connection
// closed, and last call finish for the output and trace. The fixture holds the PC and the board;
// its helpers can fail fatally, so tests wrap them in ASSERT_NO_FATAL_FAILURE. A full frame is 320
// x 240 = 76800 bytes.
constexpr size_t FRAME = 76800;

// The console of a session: menu 1, camera menu `screen` (2 or 3), start, flow, then out.
std::string stream_session(int screen, const std::string &flow)
{
    // A screen other than 2 gets the texts of screen 3, here and in opening, so a further screen
    // needs its own branch in both.
    const std::string &open = screen == 2 ? PC_SCREEN : BOTH_SCREEN;
    const std::string &close = screen == 2 ? PC_SCREEN_END : BOTH_SCREEN_END;
    return host_line("127.0.0.1") + MENU +
           menu_run("CCM-(Image)", CCM_MENU + open + flow + close + CCM_MENU + CCM_END) + QUIT;
}

// Screen 2 prints the line twice, screen 3 once. No newline ends it, so the text of whatever
// finishes the stream follows on the same line.
std::string opening(int screen)
{
    return CONNECTED + (screen == 2 ? "\nImage to PC...\nImage to PC..." : "\nImage to PC...");
}

// The first 1 picks the camera row of the main menu, then comes the screen, and the last 1 starts
// the stream. Nothing here leaves the camera menu afterwards; the way out in stream_session comes
// from the end of the input.
std::string input_for(int screen)
{
    return "1 " + std::to_string(screen) + " 1\n";
}

const std::vector<std::string> FAST_CAMERA{"--camera-fps", "0"};

// Takes its first list by value, so that adding to it leaves FAST_CAMERA unchanged for the next
// test.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

unsigned count(const std::vector<std::string> &names, const std::string &name)
{
    // std::count gives a signed number; the cast lets the result be compared with unsigned values
    // such as 1u without a sign mismatch.
    return static_cast<unsigned>(std::count(names.begin(), names.end(), name));
}

class Stream : public testing::Test
{
  protected:
    // A fatal failure here makes googletest skip the test body, so no board is started towards a
    // PC that is not listening.
    void SetUp() override { ASSERT_TRUE(pc.listening()) << pc.listen_error(); }

    // vemo streaming from camera menu `screen`, the fast camera with `camera` besides,
    // connected to the PC.
    void connect_board(const std::vector<std::string> &camera, int screen)
    {
        board.emplace(vemo_command(with(with(FAST_CAMERA, camera), pc.board_options()), {},
                                   input_for(screen)));
        ASSERT_TRUE(pc.accept_board());
    }

    // ... started, and asked for a first frame.
    void start_capture(const std::vector<std::string> &camera, int screen)
    {
        // An ASSERT inside a helper returns from that helper alone. The wrapper passes the failure
        // on, so nothing is sent on a connection that was not accepted.
        ASSERT_NO_FATAL_FAILURE(connect_board(camera, screen));
        pc.send(start_message());
        pc.send(capture_message());
    }

    // The board closes the connection without sending anything more.
    void expect_closed_with_nothing_more(const char *what = "")
    {
        // An empty optional means the connection stayed open, an empty byte list that it closed
        // without more data. The first must be ruled out before rest is dereferenced.
        auto rest = pc.receive_until_closed();
        ASSERT_TRUE(rest.has_value()) << "the board never closed the connection";
        EXPECT_EQ(rest->size(), 0u) << what;
    }

    PcStandIn pc;
    // Declared after pc and therefore destroyed before it: the board goes away while the PC it is
    // connected to still exists. It stays empty until a test connects.
    std::optional<BackgroundBoard> board;
};

TEST_F(Stream, StartCaptureStopSendsExactlyOneFrame)
{
    // Both rounds share one fixture, so each closes its connection and finishes its board before
    // the next one connects.
    for (int screen : {2, 3}) {
        SCOPED_TRACE("screen " + std::to_string(screen));
        ASSERT_NO_FATAL_FAILURE(connect_board({}, screen));
        pc.send(start_message(5, 77));
        pc.send(capture_message());
        auto frame = pc.receive(FRAME);
        EXPECT_EQ(frame.size(), FRAME);
        pc.send(stop_message());
        ASSERT_NO_FATAL_FAILURE(
            expect_closed_with_nothing_more("the board sent more than the frame"));
        pc.close_connection();
        BoardResult run = board->finish();
        EXPECT_EQ(run.result.out, stream_session(screen, opening(screen) + "socket close\n"));
        EXPECT_EQ(run.result.status, 0);

        auto cmos = run.trace.names("cmos");
        // Six is the shortest possible list: open, start, capture, two stops and close. Status
        // polls and reads come in between, which is why the beginning and the end are compared and
        // not the whole list.
        ASSERT_GE(cmos.size(), 6u);
        EXPECT_EQ(cmos[0], "open");
        EXPECT_EQ(cmos[1], "CCM_START");
        EXPECT_EQ(cmos[2], "CCM_CAPTURE");
        // The stop message's stop, then the clean-up's.
        EXPECT_EQ(std::vector<std::string>(cmos.end() - 3, cmos.end()),
                  (std::vector<std::string>{"CCM_STOP", "CCM_STOP", "close"}));
        // The PC's option and setting reach the camera unchanged.
        auto start = run.trace.requests("cmos", "CCM_START");
        ASSERT_EQ(start.size(), 1u);
        EXPECT_EQ(start[0].value("in", ""), hex(start_message(5, 77).bytes()));
        EXPECT_EQ(run.trace.requests("cmos", "CCM_CAPTURE")[0].value("in", ""),
                  hex(capture_message().bytes()));

        // With the LCD flag the frame sent is also the frame drawn.
        auto draws = run.trace.requests("lcd", "LCD_DRAW_BITMAP");
        if (screen == 2) {
            EXPECT_TRUE(draws.empty());
        } else {
            ASSERT_EQ(draws.size(), 1u);
            // The renderer reads up to byte 127 * 320 + 136 = 40776 of a frame this wide, so a
            // short frame must end the test before it is drawn.
            ASSERT_EQ(frame.size(), FRAME);
            uint8_t record[CCM_CONTROL_SIZE] = {};
            tobrin_put_le16(record + CCM_OFF_WIDTH, 320);
            tobrin_put_le16(record + CCM_OFF_HEIGHT, 240);
            // Renders the received bytes into the test's own ImageInfo with the same function, so
            // the comparison shows that the frame sent and the frame drawn were the same.
            DrawRawDataToLCD(-1, frame.data(), record);
            EXPECT_EQ(draws[0].value("in", ""), hex(ImageInfo));
        }
    }
}

TEST_F(Stream, EveryOtherCommandValueCapturesAFrame)
{
    ASSERT_NO_FATAL_FAILURE(connect_board({}, 3));
    pc.send(start_message());
    size_t total = 0;
    // Neither the start nor the stop command is among these values; each must be answered with one
    // whole frame before the next is sent.
    for (uint8_t command : {2, 7, 255}) {
        pc.send(capture_message(command));
        auto frame = pc.receive(FRAME);
        EXPECT_EQ(frame.size(), FRAME) << "command " << int(command);
        total += frame.size();
    }
    pc.send(stop_message());
    auto rest = pc.receive_until_closed();
    ASSERT_TRUE(rest.has_value());
    // The total with the rest catches both errors: a frame that came short and bytes sent beyond
    // the third frame.
    EXPECT_EQ(total + rest->size(), 3 * FRAME);
    BoardResult run = board->finish();
    EXPECT_EQ(run.trace.requests("cmos", "CCM_CAPTURE").size(), 3u);
    EXPECT_EQ(run.trace.requests("lcd", "LCD_DRAW_BITMAP").size(), 3u);
    EXPECT_EQ(run.result.out, stream_session(3, opening(3) + "socket close\n"));
}

TEST_F(Stream, SecondStartStartsTheCameraAgain)
{
    // The camera reports 320x240 to the first start and 160x120 to the second: the frames
    // that follow have the second size.
    ASSERT_NO_FATAL_FAILURE(start_capture({"--camera-size", "320x240,160x120"}, 2));
    EXPECT_EQ(pc.receive(FRAME).size(), FRAME);
    pc.send(start_message(1, 2));
    pc.send(capture_message());
    // The second start changes the size to 160 * 120 = 19200 bytes. A board that kept the first
    // size would send more, and the check for nothing further would fail.
    EXPECT_EQ(pc.receive(160 * 120).size(), 160u * 120u);
    pc.send(stop_message());
    ASSERT_NO_FATAL_FAILURE(expect_closed_with_nothing_more());
    BoardResult run = board->finish();
    auto cmos = run.trace.names("cmos");
    ASSERT_GE(cmos.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(cmos.begin(), cmos.begin() + 3),
              (std::vector<std::string>{"open", "CCM_START", "CCM_CAPTURE"}));
    auto reads = run.trace.of("cmos", "read");
    ASSERT_GE(reads.size(), 2u);
    // The first read asks for 76800 bytes and the last for 19200, so the length read follows the
    // size reported by the latest start.
    EXPECT_EQ(reads.front().value("count", 0), 320 * 240);
    EXPECT_EQ(reads.back().value("count", 0), 160 * 120);
    EXPECT_EQ(run.trace.requests("cmos", "CCM_START").size(), 2u);
}

TEST_F(Stream, StartThenStopSendsNothing)
{
    ASSERT_NO_FATAL_FAILURE(connect_board({}, 2));
    pc.send(start_message());
    pc.send(stop_message());
    ASSERT_NO_FATAL_FAILURE(expect_closed_with_nothing_more());
    BoardResult run = board->finish();
    // The first stop answers the message, the second belongs to the clean-up. The list is compared
    // whole, which also rules out a status poll or a read when no capture was asked for.
    EXPECT_EQ(run.trace.names("cmos"),
              (std::vector<std::string>{"open", "CCM_START", "CCM_STOP", "CCM_STOP", "close"}));
    EXPECT_EQ(run.result.out, stream_session(2, opening(2) + "socket close\n"));
}

TEST_F(Stream, MessagesSplitAcrossSegments)
{
    ASSERT_NO_FATAL_FAILURE(connect_board({}, 2));
    // A message is 8 bytes long, cut here into 3 + 5 and below into single bytes. The board has to
    // collect all 8 before it acts, or the camera would receive a damaged record.
    pc.send_split(start_message(9, 99).bytes(), {3, 5});
    pc.send_split(capture_message(2, 4, 44).bytes(), {1, 1, 1, 1, 1, 1, 1, 1});
    EXPECT_EQ(pc.receive(FRAME).size(), FRAME);
    // A capture and the stop in one segment, then the stop's last byte alone.
    auto two = message_bytes({capture_message(7), stop_message()});
    // The first 15 of the 16 bytes hold the whole capture and seven bytes of the stop. The frame
    // must still come, and the stop must take effect once its last byte is there.
    pc.send_split(two, {15, 1});
    EXPECT_EQ(pc.receive(FRAME).size(), FRAME);
    ASSERT_NO_FATAL_FAILURE(expect_closed_with_nothing_more());
    BoardResult run = board->finish();
    auto start = run.trace.requests("cmos", "CCM_START");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].value("in", ""), hex(start_message(9, 99).bytes()));
    auto capture = run.trace.requests("cmos", "CCM_CAPTURE");
    ASSERT_EQ(capture.size(), 2u);
    EXPECT_EQ(capture[0].value("in", ""), hex(capture_message(2, 4, 44).bytes()));
    EXPECT_EQ(run.trace.requests("cmos", "CCM_STOP").size(), 2u);
}

TEST_F(Stream, CaptureBeforeStartIsDropped)
{
    ASSERT_NO_FATAL_FAILURE(connect_board({}, 2));
    pc.send(capture_message());
    pc.send(start_message());
    pc.send(capture_message());
    // Two captures were sent but one frame is due: the early one is neither kept for later nor
    // answered, and the connection survives it.
    EXPECT_EQ(pc.receive(FRAME).size(), FRAME);
    pc.send(stop_message());
    ASSERT_NO_FATAL_FAILURE(expect_closed_with_nothing_more());
    BoardResult run = board->finish();
    auto cmos = run.trace.names("cmos");
    ASSERT_GE(cmos.size(), 3u);
    EXPECT_EQ(cmos[1], "CCM_START") << "no camera request before the start";
    EXPECT_EQ(count(cmos, "CCM_CAPTURE"), 1u);
}

TEST_F(Stream, PcClosesWhileTheBoardWaits)
{
    ASSERT_NO_FATAL_FAILURE(connect_board({}, 2));
    pc.send(start_message());
    pc.close_connection();
    BoardResult run = board->finish();
    EXPECT_EQ(run.result.out,
              stream_session(2, opening(2) + "socket break\n\n Any to exit:" + "socket close\n"));
    // A single stop, unlike after a stop message: the clean-up alone sends it when the PC just
    // leaves.
    EXPECT_EQ(run.trace.names("cmos"),
              (std::vector<std::string>{"open", "CCM_START", "CCM_STOP", "close"}));
}

TEST_F(Stream, PcGoneWhileFramesAreSentNeverKillsTheBoard)
{
    ASSERT_NO_FATAL_FAILURE(connect_board({}, 2));
    std::vector<PcMessage> many{start_message()};
    // The start and 40 captures go out in one piece, so the board still has frames to send when
    // the reset arrives. Writing to a connection that is gone raises SIGPIPE, which ends a process
    // that does not guard against it.
    many.insert(many.end(), 40, capture_message());
    pc.send(message_bytes(many));
    pc.reset_connection();
    // How many frames left before the reset was noticed depends on timing, so the checks cover the
    // exit status and the text and not the trace.
    BoardResult run = board->finish();
    EXPECT_EQ(run.result.status, 0) << "the board died (128 + signal)";
    EXPECT_EQ(run.result.out,
              stream_session(2, opening(2) + "socket break\n\n Any to exit:" + "socket close\n"));
}

TEST_F(Stream, KeyDuringTheFrameWaitEndsTheStream)
{
    // The status stays 1, so no frame becomes ready and the key is what ends the wait. The board
    // closes by itself here, and the text has no "socket break".
    ASSERT_NO_FATAL_FAILURE(start_capture({"--camera-status", "1", "--key", "0.2"}, 2));
    ASSERT_NO_FATAL_FAILURE(expect_closed_with_nothing_more());
    BoardResult run = board->finish();
    EXPECT_EQ(run.result.out, stream_session(2, opening(2) + "socket close\n"));
    auto cmos = run.trace.names("cmos");
    EXPECT_EQ(count(cmos, "read"), 0u);
    EXPECT_EQ(count(cmos, "CCM_STOP"), 1u);
    // More than one poll shows that the board was really waiting when the key came, and had not
    // given up after the first answer.
    EXPECT_GT(count(cmos, "CCM_GET_STATUS"), 1u);
}

TEST_F(Stream, KeyWithAReadyFrameComesAfterTheWholeFrame)
{
    ASSERT_NO_FATAL_FAILURE(start_capture({"--key-after-frames", "1"}, 3));
    auto rest = pc.receive_until_closed();
    ASSERT_TRUE(rest.has_value());
    // The key must not cut the frame short: all 76800 bytes arrive and the LCD draws them before
    // the stream ends, without a stop message from the PC.
    EXPECT_EQ(rest->size(), FRAME);
    BoardResult run = board->finish();
    EXPECT_EQ(run.trace.requests("lcd", "LCD_DRAW_BITMAP").size(), 1u);
    EXPECT_EQ(run.result.out, stream_session(3, opening(3) + "socket close\n"));
}

TEST_F(Stream, FrameNotReadWholeIsNeverSent)
{
    // Frame 1 takes reads 1-19 of 4096 bytes; frame 2 gets ten reads in, then every read
    // fails until the frame read gives up. The board ends the stream instead of sending
    // frame 2 patched with the tail of frame 1.
    ASSERT_NO_FATAL_FAILURE(
        start_capture({"--read-chunk", "4096", "--fault", "cmos:read:after=29:times=64",
                       "--camera-source", "counter"},
                      3));
    EXPECT_EQ(pc.receive(FRAME).size(), FRAME);
    pc.send(capture_message());
    ASSERT_NO_FATAL_FAILURE(expect_closed_with_nothing_more("part of a frame went out as a frame"));
    BoardResult run = board->finish();
    EXPECT_EQ(run.result.out, stream_session(3, opening(3) + "socket close\n"));
    auto cmos = run.trace.names("cmos");
    // 18 reads of 4096 bytes give 73728 and the 19th brings the remaining 3072. The fault lets 29
    // reads pass, 19 for the first frame and 10 for the second; the failing ones after that are
    // counted up to the limit.
    EXPECT_EQ(count(cmos, "read"), 19u + 10u + CCM_READ_FAILURES_MAX);
    ASSERT_GE(cmos.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(cmos.end() - 2, cmos.end()),
              (std::vector<std::string>{"CCM_STOP", "close"}));
    // The LCD shows the frame that was sent, not the one that was cut short.
    EXPECT_EQ(run.trace.requests("lcd", "LCD_DRAW_BITMAP").size(), 1u);
}

// While a capture waits for a frame that never comes, the PC goes away.
struct PcGoesAway {
    const char *name;
    // Board options that keep a frame from becoming ready, so that the departure of the PC is what
    // has to end the wait.
    std::vector<std::string> camera;
    bool reset; // with a reset, as a PC App that crashes does; else a close
};

// Stream already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class StreamPcGoesAway : public Stream, public testing::WithParamInterface<PcGoesAway>
{
};

TEST_P(StreamPcGoesAway, TheFrameWaitEndsAtOnce)
{
    const PcGoesAway &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_capture(c.camera, 2));
    // Let the board poll a while for the frame.
    EXPECT_TRUE(pc.receive(1, std::chrono::milliseconds(300)).empty());
    if (c.reset)
        pc.reset_connection();
    else
        pc.close_connection();
    // Without a look at the connection the frame wait polls the camera for ever.
    BoardResult run = board->finish(std::chrono::milliseconds(10000));
    // Checked before the text, because a board stopped by the time limit has no complete output to
    // compare.
    ASSERT_FALSE(run.result.timed_out) << "the board kept waiting for the frame";
    EXPECT_EQ(run.result.out,
              stream_session(2, opening(2) + "socket break\n\n Any to exit:socket close\n"));
    auto cmos = run.trace.names("cmos");
    EXPECT_EQ(count(cmos, "read"), 0u);
    EXPECT_EQ(count(cmos, "CCM_CAPTURE"), 1u);
    ASSERT_GE(cmos.size(), 3u);
    // The last status poll is followed directly by the clean-up: no further capture and no read
    // come after the loss of the connection.
    EXPECT_EQ(std::vector<std::string>(cmos.end() - 3, cmos.end()),
              (std::vector<std::string>{"CCM_GET_STATUS", "CCM_STOP", "close"}));
}

// A status that stays 1 and a status request that fails both keep the board polling; neither ends
// the wait without the PC's departure.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamPcGoesAway,
    testing::Values(PcGoesAway{"never_ready_closed", {"--camera-status", "1"}, false},
                    PcGoesAway{"status_fails_closed", {"--fault", "cmos:CCM_GET_STATUS"}, false},
                    PcGoesAway{"never_ready_reset", {"--camera-status", "1"}, true}),
    testsupport::RowName{});

// A PC App that sends ahead: its messages in one piece, while the camera needs a few status
// polls for each frame. Every capture gets its frame before the next message is read.
struct SentAhead {
    const char *name;
    std::vector<PcMessage> messages;
    // Must equal the number of captures in messages. A larger number fails waiting for a frame, a
    // smaller one on the bytes left over.
    std::size_t frames;
};

class StreamSentAhead : public Stream, public testing::WithParamInterface<SentAhead>
{
};

TEST_P(StreamSentAhead, EveryCaptureGetsItsFrame)
{
    const SentAhead &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(connect_board({"--camera-status", "1,1,1,1,2"}, 3));
    pc.send(message_bytes(c.messages));
    for (std::size_t i = 0; i < c.frames; ++i)
        ASSERT_EQ(pc.receive(FRAME).size(), FRAME) << "frame " << i + 1;
    // A case such as capture_capture ends without a stop, so one is sent here after its frames
    // have come. All cases then end with the same two stops, the message's and the clean-up's.
    if (c.messages.back().bytes()[CCM_OFF_COMMAND] != CCM_CMD_STOP)
        pc.send(stop_message());
    ASSERT_NO_FATAL_FAILURE(expect_closed_with_nothing_more("more than the frames asked for"));
    BoardResult run = board->finish();
    EXPECT_EQ(run.result.out, stream_session(3, opening(3) + "socket close\n"));
    auto cmos = run.trace.names("cmos");
    // Three counts must agree, the frames received, the captures traced and the bitmaps drawn: a
    // message read too early would lose a frame or start a capture twice.
    EXPECT_EQ(count(cmos, "CCM_CAPTURE"), c.frames);
    EXPECT_EQ(run.trace.requests("lcd", "LCD_DRAW_BITMAP").size(), c.frames);
    ASSERT_GE(cmos.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(cmos.end() - 3, cmos.end()),
              (std::vector<std::string>{"CCM_STOP", "CCM_STOP", "close"}));
}

// The capture values 2, 7 and 255 mix different commands in one piece, while capture_stop checks
// that a stop already waiting does not overtake the frame before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamSentAhead,
    testing::Values(
        SentAhead{"capture_capture", {start_message(), capture_message(), capture_message()}, 2},
        SentAhead{"capture_stop", {start_message(), capture_message(), stop_message()}, 1},
        SentAhead{"three_captures_stop",
                  {start_message(), capture_message(2), capture_message(7), capture_message(255),
                   stop_message()},
                  3}),
    testsupport::RowName{});

struct StartFailure {
    const char *name;
    std::vector<std::string> board;
};

class StreamStartFailure : public Stream, public testing::WithParamInterface<StartFailure>
{
};

TEST_P(StreamStartFailure, CameraOnError)
{
    // The capture is sent as well, although the start is going to fail. The trace below shows that
    // it does not reach the camera.
    ASSERT_NO_FATAL_FAILURE(start_capture(GetParam().board, 2));
    // The message waits for the operator; the clean-up follows the entry.
    board->type("7\n");
    ASSERT_NO_FATAL_FAILURE(expect_closed_with_nothing_more());
    BoardResult run = board->finish();
    EXPECT_EQ(run.result.out,
              stream_session(2, opening(2) + "CCM ON error\n\n Any to exit:" + "socket close\n"));
    // The stop is sent even though the start did not succeed, and the camera is closed after it.
    EXPECT_EQ(run.trace.names("cmos"),
              (std::vector<std::string>{"open", "CCM_START", "CCM_STOP", "close"}));
}

// 321 x 240 is 77040 bytes, 240 more than the largest frame of 76800. The camera accepts that
// start, yet the program must treat it like a refused one.
INSTANTIATE_TEST_SUITE_P(Cases, StreamStartFailure,
                         testing::Values(StartFailure{"refused", {"--fault", "cmos:CCM_START"}},
                                         StartFailure{"frame_too_large",
                                                      {"--camera-size", "321x240"}}),
                         testsupport::RowName{});

TEST_F(Stream, CameraAbsent)
{
    // Starts the board directly, without the fast camera options and without sending a message.
    // The connection is still accepted, because the program connects to the PC before it opens the
    // camera.
    board.emplace(vemo_command(with({"--absent", "cmos"}, pc.board_options()), {}, input_for(2)));
    ASSERT_TRUE(pc.accept_board());
    board->type("7\n");
    ASSERT_NO_FATAL_FAILURE(expect_closed_with_nothing_more());
    BoardResult run = board->finish();
    EXPECT_EQ(run.result.out,
              stream_session(2, CONNECTED + "Open ccm error\nAny to exit:" + "socket close\n"));
    // The failed open is all the camera sees: without an open device there is nothing to stop or
    // close.
    EXPECT_EQ(run.trace.names("cmos"), (std::vector<std::string>{"open"}));
}

TEST(StreamAddress, TheAddressGivenAtStartReachesTheBoardsOwnPc)
{
    // The program connects to 127.0.0.2, port 20000; the board sends the connection to its
    // own PC App, elsewhere, and the trace shows both addresses.
    PcStandIn pc("127.0.0.3");
    ASSERT_TRUE(pc.listening()) << pc.listen_error();
    BackgroundBoard board(vemo_command(pc.board_options(), {"-i", "127.0.0.2"}, input_for(2)));
    ASSERT_TRUE(pc.accept_board());
    // The PC leaves before sending a message, so the expected flow is the short one that ends in
    // "socket break".
    pc.close_connection();
    BoardResult run = board.finish();
    // Written out here because stream_session has the default address fixed in its first line,
    // while this run shows the given one in the host line, the address block and the connect line.
    std::string screen = "Image to PC...\n" + address_block("127.0.0.2") + START_PROMPT;
    std::string flow =
        "create socket...\nconnect to 127.0.0.2...OK\n\nImage to PC...\nImage to PC..."
        "socket break\n\n Any to exit:socket close\n";
    EXPECT_EQ(run.result.out, host_line("127.0.0.2") + MENU +
                                  menu_run("CCM-(Image)", CCM_MENU + screen + flow + PC_SCREEN_END +
                                                              CCM_MENU + CCM_END) +
                                  QUIT);
    auto connects = run.trace.of("board", "connect");
    ASSERT_EQ(connects.size(), 1u);
    // "asked" is the address the program used and "to" the one the board connected to instead;
    // they differ here by design of the test.
    EXPECT_EQ(connects[0].value("asked", ""), "127.0.0.2:20000");
    EXPECT_EQ(connects[0].value("to", ""), pc.address());
}

TEST(StreamNoPc, NobodyListening)
{
    testsupport::RefusingPort nobody;
    // No PC has to be served, so the run needs no background board. The program must report the
    // failure, return through the menus with status 0 and leave the camera unopened.
    BoardResult run = run_vemo(nobody.board_options(), {}, input_for(2));
    EXPECT_EQ(run.result.out,
              stream_session(2,
                             "create socket...\nconnect to 127.0.0.1...Unable to obtain network\n"
                             "Socket error\nAny to exit:"));
    EXPECT_EQ(run.result.status, 0);
    EXPECT_TRUE(run.trace.of("cmos").empty());
}

} // namespace
