// Accept loop, signal handling and thread pool of the PC App.
#include "board_server.h"

#include "base/descriptor_limit.h"
#include "base/host_port.h"
#include "base/option_error.h"

#include <algorithm>
#include <csignal>
#include <thread>

namespace pcapp
{

// Accepts boards on one listening socket and spreads their sessions over a pool of threads, each
// running its own io_context. listen() must succeed before run(), which starts the accept, the
// signal wait and the optional timer on io_ and blocks. Finished sessions post their records to
// io_, so the counters, flags and lists are changed on the thread in run() and need no lock.
// Accepting ends when the boards asked for have come, on a signal, or when the wait passes;
// maybe_done() then holds out for one record per accepted board before it lets the loops end.
BoardServer::BoardServer(const Options &options, std::vector<FrameObserver *> observers,
                         BoardSession::MessageHandler on_message)
    : options_(options), config_(session_config(options)), observers_(std::move(observers)),
      on_message_(std::move(on_message)), acceptor_(io_), signals_(io_, SIGINT, SIGTERM),
      accept_pause_(io_), wait_timer_(io_)
{
    for (unsigned i = 0; i < thread_count(); ++i) {
        workers_.push_back(std::make_unique<asio::io_context>());
        // A timer and a socket bring up the loop's reactor (epoll, eventfd and timerfd) now
        // rather than with its first board.
        asio::steady_timer timer(*workers_.back());
        asio::ip::tcp::socket socket(*workers_.back());
        // Pipelines and workers share an index: a session on worker w uses pipeline w, and so
        // shares it with sessions of the same thread.
        pipelines_.push_back(
            std::make_unique<FramePipeline>(options_.boards, !options_.out_dir.empty()));
    }
}

tobrin::base::Result<void> BoardServer::listen()
{
    auto cannot = [this](const asio::error_code &ec) {
        return tobrin::base::option_error_text("--listen", "cannot listen (" + ec.message() + ")",
                                               options_.listen);
    };
    // Each step runs only while ec is clear, so ec ends up holding the first failure.
    asio::error_code ec;
    auto address = asio::ip::make_address(options_.listen_host, ec);
    if (ec)
        return tobrin::base::Error{cannot(ec)};
    asio::ip::tcp::endpoint endpoint(address, options_.listen_port);
    acceptor_.open(endpoint.protocol(), ec);
    // Set before bind(), where it counts: a restarted program can then take the port while old
    // connections are still in TIME_WAIT.
    if (!ec)
        acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor_.bind(endpoint, ec);
    if (!ec)
        acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        // A code of its own, so that closing does not overwrite the reason in ec.
        asio::error_code ignored;
        acceptor_.close(ignored);
        return tobrin::base::Error{cannot(ec)};
    }
    return {};
}

std::string BoardServer::local_endpoint_text() const
{
    asio::error_code ec;
    // Asks the socket rather than the options: with port 0 the system picks the port at bind.
    auto e = acceptor_.local_endpoint(ec);
    if (ec)
        return tobrin::base::host_port_text(options_.listen_host, options_.listen_port);
    return tobrin::base::host_port_text(e.address().to_string(), e.port());
}

unsigned BoardServer::thread_count() const
{
    if (options_.threads > 0)
        return options_.threads;
    // hardware_concurrency() may return 0, and clamp needs an upper bound of at least 1. Six
    // boards on four cores give 4 threads, two boards give 2.
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp(options_.boards, 1u, cores);
}

std::vector<BoardRecord> BoardServer::run()
{
    guards_.push_back(asio::make_work_guard(io_));
    std::vector<std::thread> pool;
    for (auto &worker : workers_) {
        // The guard must exist before the thread starts: run() on a loop without work returns at
        // once, and later boards on that worker would not be served.
        guards_.push_back(asio::make_work_guard(*worker));
        pool.emplace_back([io = worker.get()] { io->run(); });
    }
    signals_.async_wait([this](const asio::error_code &ec, int s) { on_signal(ec, s); });
    if (options_.wait_s) {
        wait_timer_.expires_after(std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::duration<double>(*options_.wait_s)));
        wait_timer_.async_wait([this](const asio::error_code &ec) {
            if (!ec)
                on_wait_passed();
        });
    }
    accept_next();
    // Returns once maybe_done() has released the guards and the last handlers have run; the
    // workers' guards go at the same time, so the joins below end too.
    io_.run();
    for (auto &t : pool)
        t.join();
    // Records arrive in the order the sessions finish, so board 2 may come before board 1.
    std::sort(records_.begin(), records_.end(),
              [](const BoardRecord &a, const BoardRecord &b) { return a.board < b.board; });
    return std::move(records_);
}

void BoardServer::accept_next()
{
    // Boards go to the workers in turn; a worker's single thread serialises its sessions.
    const size_t w = next_worker_++ % workers_.size();
    acceptor_.async_accept(workers_[w]->get_executor(),
                           [this, w](const asio::error_code &ec, asio::ip::tcp::socket socket) {
                               // Accepting may have stopped while this handler was queued. A
                               // socket that still came in is dropped without being counted, so no
                               // record is awaited for it.
                               if (!accepting_)
                                   return maybe_done();
                               if (ec) {
                                   if (ec == asio::error::operation_aborted)
                                       return maybe_done();
                                   if (tobrin::base::is_descriptor_shortage(ec.value()))
                                       return accept_later(ec);
                                   // A connection that failed between SYN and accept: keep
                                   // listening.
                                   return accept_next();
                               }
                               // A board came in, so the next shortage is a new one and is
                               // reported again.
                               shortage_told_ = false;
                               unsigned board = ++accepted_;
                               auto session = std::make_shared<BoardSession>(
                                   std::move(socket), board, config_, *pipelines_[w], observers_,
                                   on_message_, [this](BoardRecord record) {
                                       // The session's callback may run on a worker thread;
                                       // posting moves the record to the thread that owns
                                       // records_.
                                       asio::post(io_, [this, r = std::move(record)]() mutable {
                                           on_session_finished(std::move(r));
                                       });
                                   });
                               sessions_.push_back(session);
                               session->start();
                               if (accepted_ >= options_.boards) {
                                   stop_accepting();
                                   // The wait was for the boards to connect, not for the run to
                                   // finish.
                                   wait_timer_.cancel();
                                   return;
                               }
                               accept_next();
                           });
}

void BoardServer::accept_later(const asio::error_code &ec)
{
    // The retry below can fail many times in one shortage, so the message is given for the first
    // failure alone.
    if (!shortage_told_ && on_message_)
        on_message_("pcapp: cannot accept a board now (" + ec.message() +
                    "); boards wait until a descriptor is free");
    shortage_told_ = true;
    accept_paused_ = true;
    // Retrying at once would spin, as the same connection stays in the backlog and fails again.
    accept_pause_.expires_after(std::chrono::milliseconds(100));
    accept_pause_.async_wait([this](const asio::error_code &e) {
        // Cancelled: a session ended and accept_next() runs from there, or the run ends.
        if (e || !accept_paused_)
            return;
        accept_paused_ = false;
        if (accepting_)
            accept_next();
    });
}

// The first signal asks the sessions to stop, a second one aborts them. Sessions already finished
// stay in sessions_ until maybe_done() clears it, so they can get these calls too.
void BoardServer::on_signal(const asio::error_code &ec, int)
{
    if (ec)
        return;
    ++signals_seen_;
    stop_accepting();
    wait_timer_.cancel();
    for (auto &s : sessions_) {
        if (signals_seen_ == 1)
            s->request_stop();
        else
            s->abort();
    }
    // Armed again before maybe_done(), whose cancel must reach this wait too; armed after it, the
    // wait would keep io_ running.
    signals_.async_wait([this](const asio::error_code &e, int s) { on_signal(e, s); });
    maybe_done();
}

// Fewer boards than asked for came in time: the run cannot pass, and ends as a first signal
// ends it (each board connected so far finishes its frame and gets the stop message).
void BoardServer::on_wait_passed()
{
    // The timer may have expired just before it was cancelled, with its handler already queued.
    if (!accepting_)
        return;
    wait_passed_ = true;
    if (on_message_)
        on_message_("pcapp: --wait: " + std::to_string(accepted_) + " of " +
                    std::to_string(options_.boards) + " boards connected within " + options_.wait +
                    " s; the run ends (exit status 3)");
    stop_accepting();
    for (auto &s : sessions_)
        s->request_stop();
    maybe_done();
}

void BoardServer::stop_accepting()
{
    if (!accepting_)
        return;
    // Closing ends a pending accept with operation_aborted; its handler runs later and finds the
    // flag already down.
    accepting_ = false;
    asio::error_code ignored;
    acceptor_.close(ignored);
}

void BoardServer::on_session_finished(BoardRecord record)
{
    records_.push_back(std::move(record));
    // Its descriptor is free: a board waiting in the backlog can come in now.
    if (accept_paused_) {
        // Cleared as well as cancelled: a timer that has already expired still runs its handler
        // without an error, and the flag keeps it from starting a second accept beside this one.
        accept_paused_ = false;
        accept_pause_.cancel();
        if (accepting_)
            accept_next();
    }
    maybe_done();
}

// Called wherever the last condition may have come true, and harmless when repeated. With 3 boards
// accepted and 2 records in, it returns; a signal before the first board finds 0 of 0 and ends the
// run.
void BoardServer::maybe_done()
{
    if (accepting_ || records_.size() < accepted_)
        return;
    // Nothing left to wait for: let every io_context run out of work.
    asio::error_code ignored;
    // A pending wait counts as work, so the signal wait and both timers must go as well as the
    // guards, or io_.run() would not return.
    signals_.cancel(ignored);
    wait_timer_.cancel();
    accept_paused_ = false;
    accept_pause_.cancel();
    sessions_.clear();
    for (auto &g : guards_)
        g.reset();
}

} // namespace pcapp
