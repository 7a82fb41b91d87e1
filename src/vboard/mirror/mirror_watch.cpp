// The watch's loop runs the same listener and decoding as vboard mirror; its state comes
// across under a mutex, its trace through the file it writes line by line.
#include "mirror_watch.h"

#include "mirror_board.h"
#include "mirror_command.h"
#include "mirror_session.h"
#include "run_settings.h"

#include <fstream>
#include <thread>

namespace vboard::mirror
{

// Runs a mirror listener on a thread of its own and lets another thread follow it. start() builds
// the parts in the order they depend on each other and starts the thread last; the destructor
// stops the loop and joins the thread before the parts go. The panel's state crosses between the
// threads under mutex_, while the trace is read back from its file by lines(). Members are
// destroyed from the last to the first, so the listener goes before the board it refers to, and io
// outlives the sockets made on it.
struct MirrorWatch::Loop {
    asio::io_context io;
    std::unique_ptr<Trace> trace;
    std::unique_ptr<MirrorBoard> board;
    std::unique_ptr<MirrorListener> listener;
    std::thread thread;
};

tobrin::base::Result<std::unique_ptr<MirrorWatch>>
MirrorWatch::start(const tobrin::base::HostPort &at, const std::string &text,
                   const std::string &trace_path)
{
    std::unique_ptr<MirrorWatch> watch(new MirrorWatch);
    watch->loop_ = std::make_unique<Loop>();
    Loop &loop = *watch->loop_;
    auto acceptor = listen_on(loop.io, at, "--mirror", text);
    if (!acceptor)
        return tobrin::base::Error{acceptor.message()};
    TraceClockSettings trace_settings;
    trace_settings.trace = trace_path;
    auto trace = open_trace(trace_settings);
    if (!trace)
        return tobrin::base::Error{trace.message()};
    loop.trace = std::move(trace).value();
    loop.board = std::make_unique<MirrorBoard>(*loop.trace);
    MirrorWatch *self = watch.get();
    // The listener publishes once while it is being constructed, so state_ is filled here, on the
    // caller's thread, before the loop runs.
    loop.listener = std::make_unique<MirrorListener>(
        loop.io, std::move(*acceptor), *loop.board,
        [self](const panel_web::FrontPanelState &state) {
            std::lock_guard lock(self->mutex_);
            self->state_ = state;
        },
        false);
    watch->trace_path_ = trace_path;
    loop.thread = std::thread([&loop] { loop.io.run(); });
    return watch;
}

MirrorWatch::~MirrorWatch()
{
    if (!loop_)
        return;
    // After a start() that failed on the way the thread was never started, hence the joinable()
    // check.
    loop_->io.stop();
    if (loop_->thread.joinable())
        loop_->thread.join();
}

panel_web::FrontPanelState MirrorWatch::state() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

// Reads on from byte read_to_ and returns a reference to lines_, which the next call may extend.
// No lock guards read_to_, partial_ and lines_, so calls must come from one thread at a time.
const std::vector<nlohmann::json> &MirrorWatch::lines()
{
    std::ifstream in(trace_path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(read_to_));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    read_to_ += chunk.size();
    partial_ += chunk;
    std::size_t start = 0;
    for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos;
         start = end + 1) {
        auto line = nlohmann::json::parse(partial_.substr(start, end - start), nullptr, false);
        if (line.is_object())
            lines_.push_back(std::move(line));
    }
    // An unfinished last line waits here for its rest: after {"a":1}, a newline and {"b" the first
    // is parsed and {"b" is kept. read_to_ already counts those bytes, so they are not read twice.
    partial_.erase(0, start);
    return lines_;
}

} // namespace vboard::mirror
