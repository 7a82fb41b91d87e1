// One board's connection: start message, captures one at a time with a deadline each, stop
// message. Frames go into two buffers in turn: the next capture goes out as soon as a frame is
// in, and the frame just received is checked while the board sends the next one, and saved by
// the pipeline's writer.
#pragma once

#include "board_record.h"
#include "ccm_message.h"
#include "frame_checks.h"
#include "frame_observer.h"
#include "frame_pipeline.h"
#include "options.h"

#include <array>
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
    // an io_context run by one thread; only the saving of frames runs on the pipeline's
    // writer. Observers hear of the end once every frame has been checked and saved.
    BoardSession(asio::ip::tcp::socket socket, unsigned board, const SessionConfig &config,
                 FramePipeline &pipeline, std::vector<FrameObserver *> observers,
                 MessageHandler on_message, FinishHandler on_finish);

    void start();
    // Finish the frame in flight, then send the stop message. Safe from any thread.
    void request_stop();
    // Close the connection at once. Safe from any thread.
    void abort();

  private:
    enum class Phase {
        connecting,
        starting,
        settling,
        awaiting_frame,
        awaiting_buffer, // the next capture waits until the checks or the writer free a buffer
        stopping,
        done
    };

    // A frame received whole, on its way through the checks and the writer.
    struct ReceivedFrame {
        size_t buffer = 0;
        uint64_t number = 0;
        FrameSize size;
        bool first_at_size = false; // never frozen: the first frame after a start message
        double latency_ms = 0;
        std::chrono::steady_clock::time_point at{};
    };

    void begin();
    void send_start();
    void on_settled(const asio::error_code &ec);
    void request_capture();
    void send_capture();
    void read_more();
    void on_read(const asio::error_code &ec, size_t n);
    void frame_done();
    void next_request();
    void check_frame(const ReceivedFrame &frame);
    // On the writer's thread.
    void save_frame(const ReceivedFrame &frame, const std::string &name);
    void buffer_taken(size_t buffer);
    void frame_finished(int save_error, const std::string &path);
    void send_stop();
    void on_stop_sent(const asio::error_code &ec);
    void on_grace_read(const asio::error_code &ec, size_t n);
    void arm_deadline(std::chrono::milliseconds after);
    void clear_deadline();
    void on_deadline(const asio::error_code &ec);
    void fail(BoardOutcome outcome, const std::string &sentence);
    void finish();
    void report_end();
    std::string frame_text() const;

    asio::ip::tcp::socket socket_;
    asio::steady_timer deadline_;
    asio::steady_timer pause_;
    static constexpr auto NO_DEADLINE = std::chrono::steady_clock::time_point::max();
    std::chrono::steady_clock::time_point deadline_at_ = NO_DEADLINE; // of the current phase
    std::chrono::steady_clock::time_point timer_at_ = NO_DEADLINE;    // when deadline_ fires
    const SessionConfig &config_;
    FramePipeline &pipeline_;
    std::vector<FrameObserver *> observers_;
    // The board's folder of frames, with --out; shared with the frames on the writer's queue.
    std::shared_ptr<const tobrin::base::OutputFolder> folder_;
    MessageHandler on_message_;
    FinishHandler on_finish_;

    Phase phase_ = Phase::connecting;
    bool stop_requested_ = false;
    struct FrameBuffer {
        std::vector<uint8_t> bytes; // one frame of the largest size plus the margin
        bool in_pipeline = false;   // held by the checks or the writer
    };
    std::array<FrameBuffer, 2> buffers_;
    size_t receiving_ = 0;            // the buffer the frame in flight goes into
    unsigned in_pipeline_ = 0;        // frames not yet checked and saved whole
    std::vector<uint8_t> after_stop_; // bytes after the stop message, which are too many
    CcmMessage message_{};
    size_t size_index_ = 0;
    FrameSize size_;
    uint64_t frames_at_size_ = 0;
    uint64_t frame_number_ = 0;
    uint64_t frames_received_ = 0;
    size_t received_ = 0;
    std::chrono::steady_clock::time_point request_time_{};
    std::optional<FrameMeasure> previous_;
    BoardRecord record_;
};

} // namespace pcapp
