// The TCP server: accepts up to --boards connections and serves each in its own session,
// and ends on the last session or on signals. The acceptor and signals run on the calling
// thread; the boards are spread over worker threads, each with an io_context of its own (a
// single io_context shared by several threads did not scale with the number of boards) and a
// frame pipeline of its own (the checks' thread and, with --out, the writer's).
#pragma once

#include "base/result.h"
#include "board_record.h"
#include "board_session.h"
#include "frame_observer.h"
#include "frame_pipeline.h"
#include "options.h"

#include <asio.hpp>
#include <memory>
#include <string>
#include <vector>

namespace pcapp
{

class BoardServer
{
  public:
    // Creates every event loop the run will use (each holds descriptors of its own), so that
    // a descriptor limit too low for them shows here: throws asio::system_error.
    BoardServer(const Options &options, std::vector<FrameObserver *> observers,
                BoardSession::MessageHandler on_message);

    // Binds and listens; an error sentence names the address.
    tobrin::base::Result<void> listen();
    // "ADDR:PORT" actually bound (the real port when 0 was asked for).
    std::string local_endpoint_text() const;

    // Serves until every board has finished: SIGINT or SIGTERM asks each board to stop after
    // its current frame (and ends the wait for boards not yet connected); a second signal
    // closes every connection at once. Returns the records in board order.
    std::vector<BoardRecord> run();

    unsigned boards_expected() const { return options_.boards; }
    // SIGINT or SIGTERM came during run().
    bool interrupted() const { return signals_seen_ > 0; }
    // --wait passed with fewer boards than --boards connected: the run was ended there.
    bool wait_passed() const { return wait_passed_; }

  private:
    void accept_next();
    // Out of descriptors: the boards wait in the listen backlog until a session ends or a
    // little time has passed, instead of accept failing again at once.
    void accept_later(const asio::error_code &ec);
    void on_signal(const asio::error_code &ec, int signal);
    void on_wait_passed();
    void stop_accepting();
    void on_session_finished(BoardRecord record);
    void maybe_done();
    unsigned thread_count() const;

    const Options &options_;
    SessionConfig config_;
    std::vector<FrameObserver *> observers_;
    BoardSession::MessageHandler on_message_;

    using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

    asio::io_context io_; // acceptor, signals, bookkeeping: run by the thread that calls run()
    asio::ip::tcp::acceptor acceptor_;
    asio::signal_set signals_;
    std::vector<std::unique_ptr<asio::io_context>> workers_;
    // One a worker, after the workers: its threads end, having handed every frame back to
    // its worker, before the workers go.
    std::vector<std::unique_ptr<FramePipeline>> pipelines_;
    std::vector<WorkGuard> guards_; // keep io_ and the workers running until the last board
    size_t next_worker_ = 0;
    asio::steady_timer accept_pause_;
    asio::steady_timer wait_timer_;
    bool wait_passed_ = false;
    bool accept_paused_ = false;
    bool shortage_told_ = false;

    // Touched on io_'s thread only.
    std::vector<std::shared_ptr<BoardSession>> sessions_;
    std::vector<BoardRecord> records_;
    unsigned accepted_ = 0;
    unsigned signals_seen_ = 0;
    bool accepting_ = true;
};

} // namespace pcapp
