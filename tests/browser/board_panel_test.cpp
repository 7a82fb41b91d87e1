// The front panel joined to a board: the page's actions reach the board through its
// loop, in order, and what the program does on the board reaches the page.
#include "board_panel.h"
#include "event_reader.h"
#include "page_client.h"

#include <chrono>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <nlohmann/json.hpp>

namespace
{

class BoardPanelTest : public ::testing::Test
{
  protected:
    void SetUp() override { webtest::start_page(panel_, port_, client_, "key"); }
    int status_of_post(const std::string &path, const std::string &body)
    {
        auto res = client_->Post(path.c_str(), {{"X-Action-Key", "key"}}, body, "application/json");
        return res ? res->status : -1;
    }
    // Runs the board's loop for a while: posted actions, then the panel's timed copy.
    void run_loop()
    {
        io_.restart();
        io_.run_for(std::chrono::milliseconds(60));
    }
    nlohmann::json state()
    {
        auto res = client_->Get("/api/state");
        return res ? nlohmann::json::parse(res->body) : nlohmann::json();
    }
    void ioctl(vboard::ClientId client, std::uint32_t request, std::vector<std::uint8_t> in)
    {
        board_.ioctl(client, request, 0, false, in, accepted_);
    }

    // Every request of these tests is answered at once, and accepted.
    static void check_accepted(std::int32_t ret, std::span<const std::uint8_t>)
    {
        EXPECT_GE(ret, 0);
    }
    vboard::ReplyWith<void (*)(std::int32_t, std::span<const std::uint8_t>)> accepted_{
        check_accepted};
    asio::io_context io_;
    vboard::Board board_{io_, vboard::BoardConfig{}, nullptr};
    vboard::panel_web::BoardPanel panel_{board_, "key"};
    int port_ = 0;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(BoardPanelTest, ActionsReachTheBoardInTheOrderGiven)
{
    ASSERT_EQ(status_of_post("/api/dip", R"({"value": 165})"), 202);
    ASSERT_EQ(status_of_post("/api/dip", R"({"switch": 1, "on": true})"), 202);
    ASSERT_EQ(status_of_post("/api/dip", R"({"switch": 7, "on": false})"), 202);
    ASSERT_EQ(status_of_post("/api/key", R"({"code": 9})"), 202);
    // Nothing reaches the board but through its loop.
    EXPECT_EQ(board_.panel().dip_switches(), 0);
    EXPECT_EQ(board_.panel().keys_waiting(), 0u);

    run_loop();
    EXPECT_EQ(board_.panel().dip_switches(), 0x27);
    EXPECT_EQ(board_.panel().keys_waiting(), 1u);
    const auto s = state();
    EXPECT_EQ(s["dip"], 0x27);
    EXPECT_EQ(s["keys_waiting"], 1);
}

TEST_F(BoardPanelTest, WhatTheProgramDoesReachesThePage)
{
    webtest::EventReader reader(port_, "/api/events", "key");
    auto first = reader.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(nlohmann::json::parse(first->data)["leds"], 0);

    const vboard::ClientId program = board_.connect();
    board_.open(program, DeviceId::panel, 0, 3, accepted_);
    ioctl(program, LEDTEST_BEGIN, {});
    ioctl(program, SEVENSEG_SET, {1, 0x0F, 0, 0, 0x10, 0x32, 0, 0});
    ioctl(program, LCD_CURSOR_ON, {});
    // A burst faster than the page is shown by its last state.
    for (std::uint8_t v = 1; v <= 100; ++v)
        ioctl(program, HUHU_SET_LED, {v, 0});
    run_loop();

    const auto s = state();
    EXPECT_EQ(s["leds"], 100);
    EXPECT_EQ(s["digits"], nlohmann::json::parse("[0, 1, 2, 3]"));
    EXPECT_EQ(s["led_test"], true);
    EXPECT_EQ(s["lcd"]["cursor"], true);

    unsigned last = 0;
    while (auto e = reader.next(std::chrono::milliseconds(300)))
        last = nlohmann::json::parse(e->data)["leds"].get<unsigned>();
    EXPECT_EQ(last, 100u);
    board_.release(program);
}

} // namespace
