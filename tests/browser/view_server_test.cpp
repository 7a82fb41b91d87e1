// The PC App's live view server over loopback, and the observer that feeds it from the
// board sessions' frame events.
#include "event_reader.h"
#include "frame_checks.h"
#include "page_client.h"
#include "picture_file.h"
#include "view_observer.h"
#include "view_server.h"

#include <chrono>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <vector>

using pcapp::view_web::BoardView;
using pcapp::view_web::ViewServer;

namespace
{

// Each value is x + 2 * y + shift, wrapped to a byte: at x = 300, y = 10 and shift 5 the sum 325
// is stored as 69. Rows and columns rise at different rates, so a swapped axis or a wrong row
// length changes the picture, and the shift tells one frame from another.
std::vector<std::uint8_t> gradient(unsigned width, unsigned height, unsigned shift)
{
    std::vector<std::uint8_t> p(std::size_t{width} * height);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            p[y * width + x] = static_cast<std::uint8_t>(x + 2 * y + shift);
    return p;
}

// The board number becomes the last digit of the port, so board 1 has port 40001, the same peer
// the tests announce; this holds for one-digit boards. The rate and the latency are exact binary
// fractions and can be compared for equality after their trip through JSON.
BoardView view_of(unsigned board, unsigned width, unsigned height, std::uint64_t frames)
{
    BoardView v;
    v.board = board;
    v.peer = "127.0.0.1:4000" + std::to_string(board);
    v.width = width;
    v.height = height;
    v.frames = frames;
    v.fps = 12.5;
    v.latency_ms = 3.25;
    v.checks = {{"not black", true, 0}, {"contrast", false, 2}};
    return v;
}

class ViewServerTest : public ::testing::Test
{
  protected:
    void SetUp() override { webtest::start_page(server_, port_, client_); }
    // Uses EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one. Without a reply it gives a null JSON value, whose size is 0, so a
    // caller that checks the size fails there.
    nlohmann::json boards()
    {
        auto res = client_->Get("/api/boards");
        EXPECT_TRUE(res);
        if (!res)
            return {};
        EXPECT_EQ(res->status, 200);
        return nlohmann::json::parse(res->body)["boards"];
    }

    ViewServer server_;
    int port_ = 0;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(ViewServerTest, ServesThePage)
{
    for (const char *path : {"/", "/view.js", "/view.css"}) {
        auto res = client_->Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
    }
    EXPECT_NE(client_->Get("/")->body.find("view.js"), std::string::npos);
    EXPECT_EQ(client_->Get("/nothing")->status, 404);
}

TEST_F(ViewServerTest, EachBoardShowsItsLatestFrameAndFigures)
{
    server_.board_connected(1, "127.0.0.1:40001");
    server_.board_connected(2, "127.0.0.1:40002");
    auto list = boards();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["state"], "connected");
    EXPECT_EQ(list[0]["has_frame"], false);

    // The frames of the two boards are interleaved and differ in size and shift, so a picture
    // stored under the wrong board, or an older one kept, would show below.
    server_.frame_received(view_of(1, 320, 240, 1), gradient(320, 240, 0));
    server_.frame_received(view_of(2, 160, 120, 1), gradient(160, 120, 9));
    server_.frame_received(view_of(1, 320, 240, 2), gradient(320, 240, 5));
    server_.board_finished(2, "completed");

    list = boards();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["board"], 1);
    EXPECT_EQ(list[0]["peer"], "127.0.0.1:40001");
    EXPECT_EQ(list[0]["state"], "receiving");
    EXPECT_EQ(list[0]["frames"], 2);
    EXPECT_EQ(list[0]["width"], 320);
    EXPECT_EQ(list[0]["fps"], 12.5);
    EXPECT_EQ(list[0]["latency_ms"], 3.25);
    EXPECT_EQ(list[0]["checks"], nlohmann::json::parse(
                                     R"([{"name":"not black","passed":true,"failures":0},
                                         {"name":"contrast","passed":false,"failures":2}])"));
    EXPECT_EQ(list[1]["state"], "finished");
    EXPECT_EQ(list[1]["outcome"], "completed");
    // A finished board keeps its last picture, and the loop below still fetches it.
    EXPECT_EQ(list[1]["has_frame"], true);

    struct Case {
        unsigned board, width, height, shift;
    };
    for (const Case &c : {Case{1, 320, 240, 5}, Case{2, 160, 120, 9}}) {
        SCOPED_TRACE(c.board);
        const auto expected = gradient(c.width, c.height, c.shift);
        auto raw = client_->Get("/api/boards/" + std::to_string(c.board) + "/frame");
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->get_header_value("X-Frame-Width"), std::to_string(c.width));
        // The raw frame is one byte per pixel, row after row, with its size told only in the
        // headers.
        EXPECT_EQ(raw->body, std::string(expected.begin(), expected.end()));

        auto png = client_->Get("/api/boards/" + std::to_string(c.board) + "/frame.png");
        ASSERT_TRUE(png);
        ASSERT_EQ(png->status, 200);
        auto picture = testsupport::decode_picture(png->body);
        ASSERT_TRUE(picture);
        EXPECT_EQ(static_cast<unsigned>(picture->width), c.width);
        EXPECT_EQ(static_cast<unsigned>(picture->height), c.height);
        EXPECT_EQ(picture->pixels, expected);
    }
}

TEST_F(ViewServerTest, AFrameWhoseBytesDoNotMatchItsSizeKeepsThePreviousPicture)
{
    server_.frame_received(view_of(1, 32, 8, 1), gradient(32, 8, 0));
    // A 32 by 8 frame needs 256 bytes and this one brings 100. Only the picture is turned down:
    // the figures that came with it are taken, so the frame count still goes to 2.
    server_.frame_received(view_of(1, 32, 8, 2), std::vector<std::uint8_t>(100, 7));
    auto raw = client_->Get("/api/boards/1/frame");
    ASSERT_TRUE(raw);
    const auto first = gradient(32, 8, 0);
    EXPECT_EQ(raw->body, std::string(first.begin(), first.end()));
    EXPECT_EQ(boards()[0]["frames"], 2);
}

TEST_F(ViewServerTest, UnknownBoardsAndMissingFramesAreNotFound)
{
    server_.board_connected(1, "127.0.0.1:40001");
    // Three different reasons for the same answer: a board that has sent no frame, a board nobody
    // announced, and a name that is not a number.
    for (const char *path :
         {"/api/boards/1/frame.png", "/api/boards/2/frame", "/api/boards/x/frame"}) {
        auto res = client_->Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
    }
}

TEST_F(ViewServerTest, WatchersAreToldOfEachBoardsChanges)
{
    server_.board_connected(1, "127.0.0.1:40001");
    server_.board_connected(2, "127.0.0.1:40002");
    webtest::EventReader reader(port_, "/api/events");
    // A new page hears of every board at once.
    auto first = reader.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "boards");
    ASSERT_EQ(nlohmann::json::parse(first->data)["boards"].size(), 2u);

    // Then of what changed: many frames of board 2 come as one change, with the latest
    // figures; board 1, unchanged, is left out.
    for (std::uint64_t n = 1; n <= 50; ++n)
        server_.frame_received(view_of(2, 16, 16, n), gradient(16, 16, 1));
    std::optional<webtest::Event> next;
    nlohmann::json j;
    // How the 50 frames are grouped into events depends on timing, so the loop reads on until the
    // count is 50 and checks that each event on the way lists board 2 alone. If that count never
    // came, next() would run out and the ASSERT would end the loop.
    do {
        next = reader.next();
        ASSERT_TRUE(next);
        j = nlohmann::json::parse(next->data)["boards"];
        ASSERT_EQ(j.size(), 1u) << next->data;
        EXPECT_EQ(j[0]["board"], 2);
    } while (j[0]["frames"] != 50);

    server_.board_finished(1, "completed");
    next = reader.next();
    ASSERT_TRUE(next);
    j = nlohmann::json::parse(next->data)["boards"];
    ASSERT_EQ(j.size(), 1u) << next->data;
    EXPECT_EQ(j[0]["board"], 1);
    EXPECT_EQ(j[0]["state"], "finished");
}

TEST_F(ViewServerTest, ANewPageWithNoBoardYetHearsOfNone)
{
    webtest::EventReader reader(port_, "/api/events");
    auto first = reader.next();
    ASSERT_TRUE(first);
    // The first event is sent even when there is nothing to list, so a page can tell an empty
    // server from one that has not answered.
    EXPECT_TRUE(nlohmann::json::parse(first->data)["boards"].empty());
    // This board was never announced with board_connected(), so its first frame alone has to
    // create the entry. The count of 7 comes from the view and is not the number of calls.
    server_.frame_received(view_of(3, 16, 16, 7), gradient(16, 16, 1));
    auto next = reader.next();
    ASSERT_TRUE(next);
    const auto j = nlohmann::json::parse(next->data)["boards"];
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["board"], 3);
    EXPECT_EQ(j[0]["frames"], 7);
}

TEST(ViewObserver, TurnsFrameEventsIntoBoardViews)
{
    ViewServer server;
    pcapp::CheckSelection selection;
    selection.frozen = false; // a check that is off is not shown
    pcapp::view_web::ViewObserver observer(server, selection);
    const int port = server.start("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);

    const std::string peer = "127.0.0.1:5555";
    observer.board_connected(4, peer);
    // The checks of a board before any frame: passed is null, neither true nor false. Each inner
    // list of name and value pairs becomes a JSON object and the outer list an array, in the order
    // the observer reports them.
    const nlohmann::json not_run = {
        {{"name", "not black"}, {"passed", nullptr}, {"failures", 0}},
        {{"name", "contrast"}, {"passed", nullptr}, {"failures", 0}},
    };
    EXPECT_EQ(nlohmann::json::parse(client.Get("/api/boards")->body)["boards"][0]["checks"],
              not_run)
        << "no frame judged yet";
    // The failure figures are running totals for the board after this step, while the passed flags
    // speak of this frame alone.
    struct Step {
        std::uint8_t failed;
        bool black_passed, contrast_passed;
        unsigned black_failures, contrast_failures;
    };
    // The failed checks arrive as bits of one value. In the third step only the frozen check
    // fails; it is switched off, so both others pass and their totals stay at 1. The fourth step
    // raises contrast alone to 2.
    const Step steps[] = {
        {0, true, true, 0, 0},
        {pcapp::CHECK_BLACK | pcapp::CHECK_CONTRAST, false, false, 1, 1},
        {pcapp::CHECK_FROZEN, true, true, 1, 1},
        {pcapp::CHECK_CONTRAST, true, false, 1, 2},
    };
    const auto pixels = gradient(8, 4, 0);
    std::uint64_t n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(++n);
        pcapp::FrameResult f;
        f.number = n;
        f.size = {8, 4};
        f.latency_ms = 1.5;
        f.failed = s.failed;
        // The event only points to the peer and the frame result, so both must live until
        // frame_received() returns.
        pcapp::FrameEvent e;
        e.board = 4;
        e.peer = &peer;
        e.frame = &f;
        e.pixels = pixels;
        e.frames_total = n;
        e.fps = 20;
        observer.frame_received(e);
        // Read at once, without waiting, so the observer has to have updated the server by the
        // time its call returns.
        const auto b = nlohmann::json::parse(client.Get("/api/boards")->body)["boards"][0];
        EXPECT_EQ(b["frames"], n);
        EXPECT_EQ(b["peer"], peer);
        // The parentheses around the expected value are needed: the preprocessor does not treat
        // braces as grouping and would split the macro's arguments at the commas inside them.
        EXPECT_EQ(
            b["checks"],
            (nlohmann::json{
                {{"name", "not black"}, {"passed", s.black_passed}, {"failures", s.black_failures}},
                {{"name", "contrast"},
                 {"passed", s.contrast_passed},
                 {"failures", s.contrast_failures}},
            }));
    }

    pcapp::BoardRecord record;
    record.board = 4;
    record.outcome = pcapp::BoardOutcome::timeout;
    record.error = "board 4: no frame within 5 s";
    observer.board_finished(record);
    const auto b = nlohmann::json::parse(client.Get("/api/boards")->body)["boards"][0];
    EXPECT_EQ(b["state"], "finished");
    // With an error in the record, its text is shown as the outcome, which tells more than the
    // bare timeout.
    EXPECT_EQ(b["outcome"], "board 4: no frame within 5 s");

    // A board that ends without a frame keeps its checks not run.
    observer.board_connected(5, "127.0.0.1:5556");
    // The record is used again with its timeout and error; only the board number changes.
    record.board = 5;
    observer.board_finished(record);
    // Board 4 stays in the list after it has finished, so board 5 is the second entry.
    const auto quiet = nlohmann::json::parse(client.Get("/api/boards")->body)["boards"][1];
    EXPECT_EQ(quiet["board"], 5);
    EXPECT_EQ(quiet["state"], "finished");
    EXPECT_EQ(quiet["checks"], not_run);
    EXPECT_EQ(quiet["has_frame"], false);
}

} // namespace
