// One board session in this process, against a test board on loopback, with a stand-in for
// the disk: when saving is slower than the stream the stream waits, every frame is saved in
// order, and a frame that cannot be saved ends the board.
#include "board_session.h"
#include "process_runner.h"
#include "test_board.h"
#include "tobrin/camera.h"

#include <asio.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace pcapp;
using namespace pcapp_test;
using namespace std::chrono_literals;

namespace
{

// The disk, played by the test: it keeps what it was given, can be held shut, and can refuse
// one frame.
class StandInDisk
{
  public:
    // Takes the pixels (and says so) only once the disk is open.
    int save(const std::string &path, std::span<const uint8_t> pixels,
             const std::function<void()> &taken)
    {
        std::unique_lock lock(mutex_);
        open_.wait(lock, [this] { return !held_; });
        saved_.push_back({path, std::vector<uint8_t>(pixels.begin(), pixels.end())});
        taken();
        return saved_.size() == refuse_ ? -ENOSPC : 0;
    }
    void hold()
    {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release()
    {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        open_.notify_all();
    }
    void refuse(size_t nth) { refuse_ = nth; }
    std::vector<std::pair<std::string, std::vector<uint8_t>>> saved()
    {
        std::lock_guard lock(mutex_);
        return saved_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable open_;
    bool held_ = false;
    size_t refuse_ = 0; // 1-based; 0: none
    std::vector<std::pair<std::string, std::vector<uint8_t>>> saved_;
};

// A session on its own event loop, its frames saved to the stand-in disk.
class SessionRun
{
  public:
    explicit SessionRun(uint64_t frames)
        : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          pipeline_(1, true,
                    [this](const tobrin::base::OutputFolder &folder, const std::string &name,
                           std::span<const uint8_t> pixels, FrameSize, ImageFormat,
                           const std::function<void()> &taken) {
                        return disk.save(folder.file(name), pixels, taken);
                    })
    {
        config_.frames = frames;
        config_.out_dir = dir_.path();
        config_.settle = 1ms;
    }
    ~SessionRun()
    {
        disk.release();
        guard_.reset();
        io_.stop();
        if (thread_.joinable())
            thread_.join();
    }

    uint16_t port() const { return acceptor_.local_endpoint().port(); }

    // Accepts the board and serves it on a thread of its own.
    void start()
    {
        auto socket = acceptor_.accept();
        auto session = std::make_shared<BoardSession>(
            std::move(socket), 1, config_, pipeline_, std::vector<FrameObserver *>{}, nullptr,
            [this](BoardRecord r) { finished_.set_value(std::move(r)); });
        session->start();
        thread_ = std::thread([this] { io_.run(); });
    }

    std::optional<BoardRecord> record(std::chrono::seconds deadline = 20s)
    {
        auto f = finished_.get_future();
        if (f.wait_for(deadline) != std::future_status::ready)
            return std::nullopt;
        return f.get();
    }

    StandInDisk disk;

  private:
    testsupport::TempDir dir_;
    asio::io_context io_;
    // As in pcapp: the loop runs on while a session waits for nothing but the writer.
    asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io_);
    asio::ip::tcp::acceptor acceptor_;
    SessionConfig config_;
    FramePipeline pipeline_;
    std::promise<BoardRecord> finished_;
    std::thread thread_;
};

bool wait_for_messages(TestBoard &board, size_t n)
{
    auto until = std::chrono::steady_clock::now() + 10s;
    while (board.messages().size() < n) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

} // namespace

TEST(BoardSession, WhenSavingIsSlowerThanTheStreamTheStreamWaitsAndNoFrameIsLost)
{
    SessionRun run(5);
    run.disk.hold();
    TestBoard board(run.port(), {});
    run.start();
    // Start, capture 1 and, as soon as frame 1 is in, capture 2. Frame 1 waits for the disk
    // and frame 2 behind it: no buffer is free for frame 3, so its capture waits.
    ASSERT_TRUE(wait_for_messages(board, 3));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(board.messages().size(), 3u) << "a capture went out with both buffers held";

    run.disk.release();
    auto record = run.record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->outcome, BoardOutcome::completed) << record->error;
    EXPECT_EQ(record->frames, 5u);
    auto messages = board.messages();
    ASSERT_EQ(messages.size(), 7u);
    EXPECT_EQ(messages.back().command, CCM_CMD_STOP);
    auto saved = run.disk.saved();
    ASSERT_EQ(saved.size(), 5u);
    for (unsigned n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%06u.pgm", n);
        const auto &[path, pixels] = saved[n - 1];
        EXPECT_TRUE(path.ends_with(name)) << path;
        EXPECT_EQ(pixels, test_picture(Picture::moving, n, 320, 240));
    }
}

TEST(BoardSession, AFrameThatCannotBeSavedEndsTheBoard)
{
    SessionRun run(10);
    run.disk.refuse(2);
    TestBoard board(run.port(), {});
    run.start();
    auto record = run.record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->outcome, BoardOutcome::output);
    EXPECT_TRUE(record->error.starts_with("cannot write ")) << record->error;
    EXPECT_TRUE(record->error.ends_with("/frame-000002.pgm: No space left on device"))
        << record->error;
    // Frame 3 may have been asked for before frame 2 was saved, and as frame 2's buffer comes
    // back once its pixels are written, before its file is finished, frame 4 too; then the stop.
    // No further frame is asked for.
    EXPECT_GE(record->frames, 2u);
    EXPECT_LE(record->frames, 4u);
    EXPECT_LE(board.messages().size(), 5u);
}
