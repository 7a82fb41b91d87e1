// On the real clock a "not yet" answer (a camera status that is not ready, a keypad peek
// that finds no key) lingers on the board before the program gets it: the answer is the
// model's, given later; a key or a DIP change sends it at once; the virtual clock, a camera
// without frame slots and a key already waiting answer at once.
#include "board.h"
#include "tobrin/camera.h"
#include "tobrin/panel.h"

#include <asio.hpp>
#include <cerrno>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;

// What one request was answered, and how many times.
struct Answer final : vboard::ReplySink {
    void reply(std::int32_t r, std::span<const std::uint8_t> data) override
    {
        ++count;
        ret = r;
        bytes.assign(data.begin(), data.end());
    }
    int count = 0;
    std::int32_t ret = 0;
    Bytes bytes;
};

class LingeringAnswers : public ::testing::Test
{
  protected:
    // A board whose program has the panel and a started camera open; the camera's first
    // frame is a second away.
    void make_board(vboard::ClockMode clock, std::vector<std::uint8_t> statuses = {})
    {
        vboard::BoardConfig config;
        config.clock = clock;
        config.camera.fps = 1;
        config.camera.statuses = std::move(statuses);
        board_ = std::make_unique<vboard::Board>(io_, std::move(config), nullptr);
        panel_ = board_->connect();
        camera_ = board_->connect();
        Answer a;
        board_->open(panel_, DeviceId::panel, 0, 3, a);
        board_->open(camera_, DeviceId::camera, 0, 4, a);
        board_->ioctl(camera_, CCM_START, 0, false, Bytes(CCM_CONTROL_SIZE), a);
        ASSERT_EQ(a.count, 3);
        ASSERT_EQ(a.ret, 0);
    }
    void status(Answer &a) { board_->ioctl(camera_, CCM_GET_STATUS, 0, false, {}, a); }
    void peek(Answer &a) { board_->ioctl(panel_, KEYPAD_PEEK_KEY, 0, false, {}, a); }
    // Runs the board's loop until a is answered or nothing is left to run.
    void run_until_answered(const Answer &a)
    {
        io_.restart(); // a loop that ran out of work stops
        while (a.count == 0 && io_.run_one() > 0) {
        }
    }

    asio::io_context io_;
    std::unique_ptr<vboard::Board> board_;
    vboard::ClientId panel_ = 0;
    vboard::ClientId camera_ = 0;
};

TEST_F(LingeringAnswers, NotYetComesLaterAsTheModelGaveIt)
{
    make_board(vboard::ClockMode::real);
    Answer busy;
    status(busy);
    EXPECT_EQ(busy.count, 0) << "a status that is not ready lingers";
    run_until_answered(busy);
    ASSERT_EQ(busy.count, 1);
    EXPECT_EQ(busy.ret, 0);
    ASSERT_EQ(busy.bytes.size(), CCM_CONTROL_SIZE);
    EXPECT_EQ(busy.bytes[CCM_OFF_STATUS], vboard::CAMERA_STATUS_BUSY);

    Answer no_key;
    peek(no_key);
    EXPECT_EQ(no_key.count, 0) << "a peek that finds no key lingers while the camera waits";
    run_until_answered(no_key);
    ASSERT_EQ(no_key.count, 1);
    EXPECT_EQ(no_key.ret, -EAGAIN);
    EXPECT_TRUE(no_key.bytes.empty());
}

TEST_F(LingeringAnswers, AKeyOrADipChangeSendsItAtOnce)
{
    for (const std::string event : {"dip", "key"}) {
        make_board(vboard::ClockMode::real);
        Answer busy;
        status(busy);
        ASSERT_EQ(busy.count, 0) << event;
        if (event == "key") {
            board_->press_key(9);
        } else {
            board_->set_dip(0x5a);
        }
        ASSERT_EQ(busy.count, 1) << event;
        EXPECT_EQ(busy.bytes[CCM_OFF_STATUS], vboard::CAMERA_STATUS_BUSY) << event;
    }
    // The key pressed last waits: no reason to linger, the peek and a status come at once.
    Answer peeked, again;
    peek(peeked);
    status(again);
    EXPECT_EQ(peeked.count, 1);
    EXPECT_EQ(peeked.ret, 0);
    EXPECT_EQ(again.count, 1);
}

TEST_F(LingeringAnswers, AnsweredAtOnceWhereTimeWouldNotChangeTheAnswer)
{
    struct Case {
        const char *name;
        vboard::ClockMode clock;
        std::vector<std::uint8_t> statuses;
    };
    const Case cases[] = {
        {"virtual clock", vboard::ClockMode::virtual_, {}},
        {"a camera that gives a list of statuses", vboard::ClockMode::real, {1}},
    };
    for (const Case &c : cases) {
        make_board(c.clock, c.statuses);
        Answer busy, no_key;
        status(busy);
        peek(no_key);
        EXPECT_EQ(busy.count, 1) << c.name;
        EXPECT_EQ(busy.bytes.at(CCM_OFF_STATUS), vboard::CAMERA_STATUS_BUSY) << c.name;
        EXPECT_EQ(no_key.count, 1) << c.name;
        EXPECT_EQ(no_key.ret, -EAGAIN) << c.name;
    }
}

TEST_F(LingeringAnswers, AConnectionThatEndsIsNotAnswered)
{
    make_board(vboard::ClockMode::real);
    Answer busy;
    status(busy);
    board_->release(camera_);
    io_.run();
    EXPECT_EQ(busy.count, 0);
}

} // namespace
