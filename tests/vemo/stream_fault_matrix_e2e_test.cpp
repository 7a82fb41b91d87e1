// The camera-to-PC stream's device operations failing with EIO, EINVAL, EBUSY, EINTR or
// EAGAIN, always, once, or from the third time on, while the operator starts the PC & LCD
// stream and a stand-in PC App asks for three frames and stops: each run ends within its
// board time, leaves no device open, exits with vemo's status, shows no sanitizer report,
// and the PC never gets part of a frame. The stand-in listens on a free port of its own,
// where the board sends the connection (vboard run --pc), so the rows run side by side.
#include "case_name.h"
#include "fault_tour.h"

#include <gtest/gtest.h>
#include <thread>

namespace
{

using namespace vemotest;

constexpr size_t FRAME = 76800;
const std::string PC_ADDRESS = "127.0.11.10";
const std::string BOARD_TIMEOUT = "4";

// A frame wait that never sees a frame is ended by the key at 2 s, which a stream that ran
// well never reaches.
const std::vector<std::string> BOARD{"--board-timeout", BOARD_TIMEOUT, "--key", "2"};

const TourPlan TOUR{{"1"}, {"3"}, true};

// A key is taken only when one waits, and that ends the stream: the key's take has its rows
// in the tour of every test.
const std::vector<TourOperation> OPERATIONS{
    {"cmos", "open"},           {"cmos", "CCM_START"},      {"cmos", "CCM_CAPTURE"},
    {"cmos", "CCM_GET_STATUS"}, {"cmos", "read"},           {"cmos", "CCM_STOP"},
    {"cmos", "close"},          {"lcd", "KEYPAD_PEEK_KEY"}, {"lcd", "LCD_DRAW_BITMAP"},
};

// What the PC saw: whole frames, and the bytes of a frame that did not come whole.
struct PcSide {
    bool connected = false;
    unsigned frames = 0;
    size_t part = 0;
};

// Start, three captures, stop, as a PC App does, giving up on a frame only when the board
// closes the connection.
PcSide serve_board(PcStandIn &pc)
{
    PcSide seen;
    seen.connected = pc.accept_board(std::chrono::seconds(30));
    if (!seen.connected)
        return seen;
    pc.send(start_message());
    for (int k = 0; k < 3 && seen.part == 0; ++k) {
        if (!pc.send(capture_message()))
            break;
        auto got = pc.receive(FRAME, std::chrono::seconds(60));
        if (got.size() != FRAME) {
            seen.part = got.size();
            break;
        }
        ++seen.frames;
    }
    pc.send(stop_message());
    pc.receive_until_closed(std::chrono::seconds(60));
    pc.close_connection();
    return seen;
}

bool shows(const std::string &out, const std::string &text)
{
    return out.find(text) != std::string::npos;
}

class StreamFaultTour : public testing::TestWithParam<FaultRow>
{
};

TEST_P(StreamFaultTour, EndsCleanly)
{
    const FaultRow &row = GetParam();
    PcStandIn pc(PC_ADDRESS);
    ASSERT_TRUE(pc.listening()) << pc.listen_error();
    std::vector<std::string> options = BOARD;
    options.insert(options.end(), {"--fault", row.rule});
    for (const auto &o : pc.board_options())
        options.push_back(o);
    BackgroundBoard board(vemo_command(options, {"-i", PC_ADDRESS}, ""));
    PcSide seen;
    std::thread pc_side([&] { seen = serve_board(pc); });
    const std::string answers = walk_tour(board, TOUR);
    BoardResult run = board.finish();
    pc_side.join();
    SCOPED_TRACE("rule " + row.rule + ", answers " + answers);

    expect_clean_end(run, row, BOARD_TIMEOUT);
    EXPECT_TRUE(seen.connected);
    EXPECT_EQ(seen.part, 0u) << "part of frame " << seen.frames + 1 << " reached the PC";
    // Every frame the PC got is one the camera gave whole: a read that did not finish sends
    // nothing, not the frame buffer as it stood.
    unsigned whole = 0;
    for (const auto &e : run.trace.of("cmos", "read"))
        whole += e.value("complete", false) ? 1 : 0;
    EXPECT_EQ(seen.frames, whole);
    const std::string &out = run.result.out;
    EXPECT_TRUE(shows(out, "socket close\n" + BOTH_SCREEN_END + CCM_MENU)) << out;
}

INSTANTIATE_TEST_SUITE_P(Rows, StreamFaultTour, testing::ValuesIn(fault_rows(OPERATIONS)),
                         testsupport::RowName{});

} // namespace
