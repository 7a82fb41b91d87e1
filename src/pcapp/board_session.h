// One board's connection: start message, captures one at a time with a deadline each,
// checks and saves every frame, stop message. Its handlers run one at a time.
#pragma once

#include "board_record.h"
#include "ccm_message.h"
#include "frame_checks.h"
#include "frame_observer.h"
#include "options.h"

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pcapp
{

struct SessionConfig {
    std::vector<FrameSize> sizes{FrameSize{}};
    uint8_t option = 0;
    uint8_t setting = 120;
    std::optional<uint64_t> frames; // per size
    std::string out_dir;
    ImageFormat format = ImageFormat::pgm;
    std::chrono::milliseconds timeout{5000};
    CheckSelection checks;
    CheckThresholds thresholds;
    // After each start message: bytes that arrive within this pause were never asked for.
    std::chrono::milliseconds settle{50};
    // After the stop message: how long to wait for the board to close; bytes now are extra.
    std::chrono::milliseconds stop_grace{500};
};

SessionConfig session_config(const Options &options);

// Extra room in the receive buffer past one frame, so that surplus bytes that arrive with
// a frame are seen at once.
constexpr size_t RECEIVE_MARGIN = 4096;

class BoardSession : public std::enable_shared_from_this<BoardSession>
{
  public:
    using FinishHandler = std::function<void(BoardRecord)>;
    using MessageHandler = std::function<void(const std::string &)>;

    // All of a session's handlers run on its socket's executor, one at a time: a strand, or
    // an io_context run by one thread.
    BoardSession(asio::ip::tcp::socket socket, unsigned board, const SessionConfig &config,
                 std::vector<FrameObserver *> observers, MessageHandler on_message,
                 FinishHandler on_finish);

    void start();
    // Finish the frame in flight, then send the stop message. Safe from any thread.
    void request_stop();
    // Close the connection at once. Safe from any thread.
    void abort();

  private:
    enum class Phase { connecting, starting, settling, awaiting_frame, stopping, done };

    void begin();
    void send_start();
    void on_settled(const asio::error_code &ec);
    void send_capture();
    void read_more();
    void on_read(const asio::error_code &ec, size_t n);
    void frame_done();
    void send_stop();
    void on_stop_sent(const asio::error_code &ec);
    void on_grace_read(const asio::error_code &ec, size_t n);
    void arm_deadline(std::chrono::milliseconds after);
    void on_deadline(const asio::error_code &ec, uint64_t generation);
    void fail(BoardOutcome outcome, const std::string &sentence);
    void finish();
    std::string frame_text() const;

    asio::ip::tcp::socket socket_;
    asio::steady_timer deadline_;
    asio::steady_timer pause_;
    uint64_t deadline_generation_ = 0;
    const SessionConfig &config_;
    std::vector<FrameObserver *> observers_;
    MessageHandler on_message_;
    FinishHandler on_finish_;

    Phase phase_ = Phase::connecting;
    bool stop_requested_ = false;
    std::vector<uint8_t> buffer_; // one frame of the largest size plus the margin
    CcmMessage message_{};
    size_t size_index_ = 0;
    FrameSize size_;
    uint64_t frames_at_size_ = 0;
    uint64_t frame_number_ = 0;
    size_t received_ = 0;
    std::chrono::steady_clock::time_point request_time_{};
    std::optional<FrameMeasure> previous_;
    BoardRecord record_;
};

} // namespace pcapp
