// The per-board protocol state machine. Handlers run one at a time on the socket's executor; at
// most one read, one write and one timer wait are outstanding at any time. A received frame is
// checked once the next capture has gone out, then goes to the writer, and its buffer comes
// back here.
#include "board_session.h"

#include "base/host_port.h"
#include "frame_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace pcapp
{

SessionConfig session_config(const Options &options)
{
    SessionConfig c;
    c.sizes = options.sizes;
    c.option = options.option;
    c.setting = options.setting;
    c.frames = options.frames;
    c.out_dir = options.out_dir;
    c.format = options.format;
    c.timeout = std::chrono::milliseconds(
        static_cast<long long>(std::max(1.0, options.timeout_s * 1000.0)));
    c.checks = options.checks;
    c.thresholds = options.thresholds;
    return c;
}

namespace
{

std::string seconds_text(std::chrono::milliseconds ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(ms.count()) / 1000.0);
    return text;
}

} // namespace

BoardSession::BoardSession(asio::ip::tcp::socket socket, unsigned board,
                           const SessionConfig &config, FramePipeline &pipeline,
                           std::vector<FrameObserver *> observers, MessageHandler on_message,
                           FinishHandler on_finish)
    : socket_(std::move(socket)), deadline_(socket_.get_executor()), pause_(socket_.get_executor()),
      config_(config), pipeline_(pipeline), observers_(std::move(observers)),
      on_message_(std::move(on_message)), on_finish_(std::move(on_finish))
{
    record_.board = board;
    size_t largest = 0;
    for (auto s : config_.sizes)
        largest = std::max<size_t>(largest, s.bytes());
    for (auto &b : buffers_)
        b.bytes.resize(largest + RECEIVE_MARGIN);
}

void BoardSession::start()
{
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->begin(); });
}

void BoardSession::request_stop()
{
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        if (self->phase_ == Phase::done || self->stop_requested_)
            return;
        self->stop_requested_ = true;
        self->record_.interrupted = true;
        // A frame in flight or a start in progress ends first; the stop follows from there.
        if (self->phase_ == Phase::awaiting_buffer)
            self->send_stop();
    });
}

void BoardSession::abort()
{
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        if (self->phase_ == Phase::done)
            return;
        self->record_.interrupted = true;
        self->finish();
    });
}

std::string BoardSession::frame_text() const
{
    return "frame " + std::to_string(frame_number_) + " (" + std::to_string(size_.width) + "x" +
           std::to_string(size_.height) + ", " + std::to_string(size_.bytes()) + " bytes)";
}

void BoardSession::begin()
{
    asio::error_code ec;
    auto peer = socket_.remote_endpoint(ec);
    std::string address = ec ? std::string("unknown") : peer.address().to_string();
    record_.peer = ec ? address : tobrin::base::host_port_text(address, peer.port());
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    // Synchronous reads below only look at bytes already there; they must never block.
    socket_.non_blocking(true, ec);
    for (auto *o : observers_)
        o->board_connected(record_.board, record_.peer);
    if (!config_.out_dir.empty()) {
        // The board's folder is opened once and its frames made in it by name: a symlink or
        // another user's folder planted at its name is refused, and it cannot be swapped.
        auto folder = tobrin::base::open_output_folder(config_.out_dir);
        if (folder)
            folder =
                tobrin::base::make_own_folder(*folder, board_folder_name(record_.board, address));
        if (!folder)
            return fail(BoardOutcome::output, folder.message());
        folder_ = std::make_shared<tobrin::base::OutputFolder>(std::move(folder).value());
        record_.folder = folder_->path;
    }
    send_start();
}

void BoardSession::send_start()
{
    size_ = config_.sizes[size_index_];
    frames_at_size_ = 0;
    message_ = make_start_message(size_, config_.option, config_.setting);
    phase_ = Phase::starting;
    arm_deadline(config_.timeout);
    asio::async_write(
        socket_, asio::buffer(message_),
        [self = shared_from_this()](const asio::error_code &ec, size_t) {
            if (self->phase_ != Phase::starting)
                return;
            if (ec)
                return self->fail(BoardOutcome::vanished,
                                  "the start message could not be sent: " + ec.message());
            self->clear_deadline();
            self->phase_ = Phase::settling;
            self->pause_.expires_after(self->config_.settle);
            self->pause_.async_wait([self](const asio::error_code &e) { self->on_settled(e); });
        });
}

void BoardSession::on_settled(const asio::error_code &ec)
{
    if (ec || phase_ != Phase::settling)
        return;
    asio::error_code e;
    size_t early = socket_.available(e);
    if (!e && early > 0)
        return fail(BoardOutcome::protocol,
                    "sent " + std::to_string(early) + " bytes before it was asked for a frame");
    if (stop_requested_)
        return send_stop();
    request_capture();
}

// The next frame goes into a buffer that neither the checks nor the writer hold; when both
// do, the capture waits for one of them to come back (the stream waits for the disk).
void BoardSession::request_capture()
{
    if (buffers_[receiving_].in_pipeline) {
        const size_t other = 1 - receiving_;
        if (buffers_[other].in_pipeline) {
            phase_ = Phase::awaiting_buffer;
            return;
        }
        receiving_ = other;
    }
    send_capture();
}

void BoardSession::send_capture()
{
    ++frame_number_;
    received_ = 0;
    phase_ = Phase::awaiting_frame;
    message_ = make_capture_message(size_, config_.option, config_.setting);
    request_time_ = std::chrono::steady_clock::now();
    if (frames_received_ == 0)
        record_.first_request = request_time_;
    arm_deadline(config_.timeout);
    asio::async_write(socket_, asio::buffer(message_),
                      [self = shared_from_this()](const asio::error_code &ec, size_t) {
                          if (self->phase_ != Phase::awaiting_frame)
                              return;
                          if (ec)
                              return self->fail(BoardOutcome::vanished,
                                                "the request for " + self->frame_text() +
                                                    " could not be sent: " + ec.message());
                          self->read_more();
                      });
}

void BoardSession::read_more()
{
    auto &bytes = buffers_[receiving_].bytes;
    socket_.async_read_some(
        asio::buffer(bytes.data() + received_, size_.bytes() + RECEIVE_MARGIN - received_),
        [self = shared_from_this()](const asio::error_code &ec, size_t n) {
            self->on_read(ec, n);
        });
}

void BoardSession::on_read(const asio::error_code &ec, size_t n)
{
    if (phase_ != Phase::awaiting_frame)
        return;
    received_ += n;
    const size_t want = size_.bytes();
    if (received_ > want)
        return fail(BoardOutcome::protocol, "sent more than the " + std::to_string(want) +
                                                " bytes of " + frame_text() + " (at least " +
                                                std::to_string(received_ - want) +
                                                " extra; is --size right?)");
    if (ec) {
        if (ec == asio::error::eof)
            return fail(BoardOutcome::vanished,
                        received_ == 0
                            ? "closed the connection instead of sending " + frame_text()
                            : "closed the connection after " + std::to_string(received_) +
                                  " bytes of " + frame_text());
        return fail(BoardOutcome::vanished, "the connection failed after " +
                                                std::to_string(received_) + " bytes of " +
                                                frame_text() + ": " + ec.message());
    }
    if (received_ < want)
        return read_more();
    // The whole frame is in; anything already waiting behind it was never asked for.
    asio::error_code e;
    size_t extra = socket_.available(e);
    if (!e && extra > 0)
        return fail(BoardOutcome::protocol,
                    "sent more than the " + std::to_string(want) + " bytes of " + frame_text() +
                        " (at least " + std::to_string(extra) + " extra; is --size right?)");
    frame_done();
}

void BoardSession::frame_done()
{
    auto now = std::chrono::steady_clock::now();
    clear_deadline();
    ReceivedFrame frame;
    frame.buffer = receiving_;
    frame.number = frame_number_;
    frame.size = size_;
    frame.first_at_size = frames_at_size_ == 0;
    frame.latency_ms = std::chrono::duration<double, std::milli>(now - request_time_).count();
    frame.at = now;
    buffers_[receiving_].in_pipeline = true;
    ++in_pipeline_;
    ++frames_received_;
    ++frames_at_size_;
    // The next request goes out before this frame is looked at: the board prepares and sends
    // the next frame while this one is checked (into the other buffer) and saved.
    next_request();
    check_frame(frame);
}

void BoardSession::next_request()
{
    if (stop_requested_)
        return send_stop();
    if (config_.frames && frames_at_size_ >= *config_.frames) {
        if (++size_index_ < config_.sizes.size())
            return send_start();
        return send_stop();
    }
    request_capture();
}

void BoardSession::check_frame(const ReceivedFrame &frame)
{
    std::span<const uint8_t> pixels(buffers_[frame.buffer].bytes.data(), frame.size.bytes());
    if (frame.first_at_size)
        previous_.reset();
    FrameResult result;
    result.number = frame.number;
    result.size = frame.size;
    result.latency_ms = frame.latency_ms;
    FrameMeasure measure = measure_frame(pixels);
    result.failed = judge_frame(measure, previous_, config_.checks, config_.thresholds);
    result.min = measure.min;
    result.max = measure.max;
    result.stddev = static_cast<float>(measure.stddev);
    previous_ = measure;
    record_.last_frame = frame.at;
    record_.add_frame(result);

    // The frame's result reaches the observers (and the report) before it is saved: a frame
    // that cannot be saved was still received and judged.
    FrameEvent event;
    event.board = record_.board;
    event.peer = &record_.peer;
    event.frame = &result;
    event.pixels = pixels;
    event.frames_total = record_.frames;
    event.fps = record_.fps();
    for (auto *o : observers_)
        o->frame_received(event);

    if (record_.folder.empty() || !pipeline_.writer) {
        buffer_taken(frame.buffer);
        return frame_finished(0, {});
    }
    // The writer's queue has room for both buffers of every board: this never waits.
    pipeline_.writer->push(
        [self = shared_from_this(), frame, name = frame_file_name(frame.number, config_.format)]() {
            self->save_frame(frame, name);
        });
}

// The buffer goes back as soon as its pixels are in the file; the file is finished (closed
// and renamed into place) while the next frame is on its way.
void BoardSession::save_frame(const ReceivedFrame &frame, const std::string &name)
{
    auto self = shared_from_this();
    bool given_back = false;
    auto give_back = [&] {
        if (given_back)
            return;
        given_back = true;
        asio::post(socket_.get_executor(), [self, b = frame.buffer] { self->buffer_taken(b); });
    };
    std::span<const uint8_t> pixels(buffers_[frame.buffer].bytes.data(), frame.size.bytes());
    int err = pipeline_.save(*folder_, name, pixels, frame.size, config_.format, give_back);
    give_back();
    asio::post(socket_.get_executor(),
               [self, err, p = folder_->file(name)] { self->frame_finished(err, p); });
}

void BoardSession::buffer_taken(size_t buffer)
{
    buffers_[buffer].in_pipeline = false;
    if (phase_ == Phase::awaiting_buffer)
        request_capture();
}

void BoardSession::frame_finished(int save_error, const std::string &path)
{
    --in_pipeline_;
    if (phase_ == Phase::done) { // the end waited for this frame
        if (in_pipeline_ == 0)
            report_end();
        return;
    }
    if (save_error < 0) // the end is reported once every frame in the pipeline is through
        return fail(BoardOutcome::output,
                    "cannot write " + path + ": " + tobrin::base::output_error_text(save_error));
}

void BoardSession::send_stop()
{
    phase_ = Phase::stopping;
    message_ = make_stop_message();
    arm_deadline(config_.stop_grace);
    asio::async_write(socket_, asio::buffer(message_),
                      [self = shared_from_this()](const asio::error_code &ec, size_t) {
                          self->on_stop_sent(ec);
                      });
}

void BoardSession::on_stop_sent(const asio::error_code &ec)
{
    if (phase_ != Phase::stopping)
        return;
    if (ec) // the board has gone already; every frame asked for had arrived
        return finish();
    // Not a frame buffer: the checks or the writer may still hold both.
    after_stop_.resize(RECEIVE_MARGIN);
    socket_.async_read_some(asio::buffer(after_stop_),
                            [self = shared_from_this()](const asio::error_code &e, size_t n) {
                                self->on_grace_read(e, n);
                            });
}

void BoardSession::on_grace_read(const asio::error_code &ec, size_t n)
{
    if (phase_ != Phase::stopping)
        return;
    if (n > 0)
        return fail(BoardOutcome::protocol, "sent " + std::to_string(n) +
                                                " bytes after its last frame, more than " +
                                                "asked for (is --size right?)");
    (void)ec; // closed or reset after the stop message: the normal end
    finish();
}

// A frame's deadline moves with every request, but the timer is set again only when it
// would fire too late: a steady stream costs no timer call a frame.
void BoardSession::arm_deadline(std::chrono::milliseconds after)
{
    deadline_at_ = std::chrono::steady_clock::now() + after;
    if (timer_at_ <= deadline_at_)
        return; // it fires before the deadline and sets itself again from there
    timer_at_ = deadline_at_;
    deadline_.expires_at(timer_at_);
    deadline_.async_wait(
        [self = shared_from_this()](const asio::error_code &ec) { self->on_deadline(ec); });
}

void BoardSession::clear_deadline()
{
    deadline_at_ = NO_DEADLINE;
}

void BoardSession::on_deadline(const asio::error_code &ec)
{
    if (ec || phase_ == Phase::done) // aborted: the timer was set again, or the end came
        return;
    timer_at_ = NO_DEADLINE;
    if (deadline_at_ == NO_DEADLINE)
        return;
    if (std::chrono::steady_clock::now() < deadline_at_) {
        timer_at_ = deadline_at_;
        deadline_.expires_at(timer_at_);
        deadline_.async_wait(
            [self = shared_from_this()](const asio::error_code &e) { self->on_deadline(e); });
        return;
    }
    switch (phase_) {
    case Phase::starting:
        return fail(BoardOutcome::timeout,
                    "did not take the start message within " + seconds_text(config_.timeout));
    case Phase::awaiting_frame:
        if (received_ == 0)
            return fail(BoardOutcome::timeout,
                        "sent nothing for " + frame_text() + " within " +
                            seconds_text(config_.timeout) +
                            (frames_received_ == 0 ? " (connected, never answered)" : ""));
        return fail(BoardOutcome::timeout,
                    "sent only " + std::to_string(received_) + " of the " +
                        std::to_string(size_.bytes()) + " bytes of " + frame_text() + " within " +
                        seconds_text(config_.timeout) + " (is --size right?)");
    case Phase::stopping:
        return finish(); // the board did not close after the stop message; close it here
    default:
        return;
    }
}

void BoardSession::fail(BoardOutcome outcome, const std::string &sentence)
{
    if (phase_ == Phase::done)
        return;
    record_.outcome = outcome;
    record_.error = sentence;
    if (on_message_)
        on_message_("pcapp: board " + std::to_string(record_.board) + " (" + record_.peer +
                    "): " + sentence + "; connection closed");
    finish();
}

void BoardSession::finish()
{
    if (phase_ == Phase::done)
        return;
    phase_ = Phase::done;
    clear_deadline();
    asio::error_code ec;
    deadline_.cancel();
    pause_.cancel();
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    // Frames still being checked or saved belong to the record: the end waits for them.
    if (in_pipeline_ == 0)
        report_end();
}

void BoardSession::report_end()
{
    for (auto *o : observers_)
        o->board_finished(record_);
    if (on_finish_)
        on_finish_(std::move(record_));
}

} // namespace pcapp
