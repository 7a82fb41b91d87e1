// A board and its program for a scenario: the same board, sockets and program environment
// as `vboard run`, with the program's console on pipes that the scenario reads and writes.
#include "board_session.h"

#include "base/replacement_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vboard::scenario
{

using tobrin::base::Error;
using tobrin::base::Result;
using tobrin::base::UniqueFd;

namespace
{

constexpr auto INPUT_END_GRACE = std::chrono::seconds(2); // to end after its input closed
constexpr auto TERM_GRACE = std::chrono::seconds(5);      // to end after SIGTERM

} // namespace

// Runs f on the board's loop and blocks until it is done, giving back its result or rethrowing its
// exception. Calling it from the loop's own thread would wait for ever, as would a call once the
// loop has been stopped.
template <class F> auto BoardSession::on_loop(F f)
{
    using R = decltype(f());
    std::packaged_task<R()> task(std::move(f));
    auto result = task.get_future();
    // The loop runs until finish(): a handler posted while RunningBoard::wait() stops it
    // runs when the loop goes on.
    asio::post(running_->board().io_context(), [&task] { task(); });
    return result.get();
}

namespace
{

// The board's settings that a scenario cannot run with: its expectations read the whole
// trace as it is written.
Result<void> check_whole_trace(const TraceClockSettings &s)
{
    if (s.collapse || !s.only.empty())
        return Error{std::string(s.collapse ? "--trace-collapse" : "--trace-only") +
                     ": not for a scenario, whose expectations read every line of the trace"};
    return {};
}

// Read while it is written, so in place at once: a new file renamed over the path (a
// symlink there replaced, never followed or truncated).
Result<UniqueFd> open_console_log(const std::string &path)
{
    const int fd = tobrin::base::open_output_in_place(path);
    if (fd < 0)
        return Error{"cannot write the console log " + path + ": " +
                     tobrin::base::output_error_text(fd)};
    return UniqueFd(fd);
}

} // namespace

Result<std::unique_ptr<BoardSession>> BoardSession::start(const RunSettings &settings,
                                                          const std::string &trace_path,
                                                          const std::string &console_path)
{
    auto config = board_config_from(settings);
    if (!config)
        return Error{config.message()};
    if (auto whole = check_whole_trace(settings.trace_clock); !whole)
        return Error{whole.message()};
    auto shim = shim_path(settings.program);
    if (!shim)
        return Error{shim.message()};
    auto panel = panel_address(settings.panel);
    if (!panel)
        return Error{panel.message()};
    TraceClockSettings trace_settings = settings.trace_clock;
    trace_settings.trace = trace_path;
    auto trace = open_trace(trace_settings);
    if (!trace)
        return Error{trace.message()};

    std::unique_ptr<BoardSession> s(new BoardSession);
    s->settings_ = settings;
    s->virtual_clock_ = settings.trace_clock.virtual_clock();
    if (!console_path.empty())
        if (auto log = open_console_log(console_path).into(s->console_log_); !log)
            return Error{log.message()};
    auto running = RunningBoard::start(std::move(config).value(), std::move(trace).value(),
                                       settings.program.name.value_or(""));
    if (auto r = std::move(running).into(s->running_); !r)
        return Error{r.message()};
    s->running_->set_quiet(settings.program.quiet);
    if (*panel)
        if (auto r = s->running_->start_panel(**panel, settings.panel.panel); !r)
            return Error{r.message()};
    if (auto r = s->spawn(settings, *shim); !r)
        return Error{r.message()};
    if (s->virtual_clock_) {
        BoardSession *self = s.get();
        self->lockstep_ = true;
        self->running_->board().set_console_gate([self] { return self->console_unseen(); });
    }
    s->start_threads();
    return s;
}

// The board's loop, RunningBoard::wait() until the program ends and then on until finish(),
// and the console's reader.
void BoardSession::start_threads()
{
    loop_ = std::thread([this] {
        status_ = running_->wait();
        ended_ = true;
        asio::io_context &io = running_->board().io_context();
        auto work = asio::make_work_guard(io);
        io.restart();
        io.run();
    });
    console_reader_ = std::thread([this] { read_console(); });
}

// The program, its console on two pipes: its input from stdin_fd_, its output and errors
// into console_fd_.
Result<void> BoardSession::spawn(const RunSettings &settings, const std::string &shim)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return Error{std::string("cannot make a pipe: ") + std::strerror(errno)};
    if (pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return Error{std::string("cannot make a pipe: ") + std::strerror(errno)};
    }
    ProgramLaunch launch;
    launch.command = settings.program.command;
    launch.shim = shim;
    launch.virtual_clock = virtual_clock_;
    launch.stdin_fd = in[0];
    launch.console_fd = out[1];
    // The program's console is the scenario's: the terminal, and its Ctrl-C, stay vboard's.
    launch.keep_terminal = true;
    auto spawned = running_->spawn(launch);
    ::close(in[0]);
    ::close(out[1]);
    stdin_fd_ = in[1];
    console_fd_ = out[0];
    return spawned;
}

BoardSession::~BoardSession()
{
    finish();
}

void BoardSession::read_console()
{
    char buf[4096];
    while (true) {
        pollfd p{console_fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0) {
            // Something the program started may keep the pipe open after it ended.
            if (stop_reading_)
                break;
            continue;
        }
        reading_ = true; // until what is read is in console_
        ssize_t n = ::read(console_fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            reading_ = false;
            continue;
        }
        if (n <= 0) {
            reading_ = false;
            break;
        }
        if (console_log_)
            (void)!::write(console_log_.get(), buf, static_cast<std::size_t>(n));
        std::lock_guard lock(console_mutex_);
        console_.append(buf, static_cast<std::size_t>(n));
        // The window: at most twice its size before the front gives way, so that a program
        // that writes without end costs a fixed amount of memory (console.log keeps it all).
        if (console_.size() > 2 * CONSOLE_WINDOW) {
            const std::size_t drop = console_.size() - CONSOLE_WINDOW;
            console_.erase(0, drop);
            console_dropped_ += drop;
        }
        reading_ = false;
        console_grew_.notify_all();
    }
    reading_ = false;
}

bool BoardSession::console_read_up() const
{
    int unread = 0;
    if (console_fd_ >= 0 && ::ioctl(console_fd_, FIONREAD, &unread) == 0 && unread > 0)
        return false;
    return !reading_;
}

// Asked on the board's loop at each device operation. The program's write is in the pipe
// before it asks for its next operation, so a pipe read up and a console looked at up to its
// end mean that nothing it wrote is still unseen.
bool BoardSession::console_unseen() const
{
    return lockstep_ && (!console_read_up() || console_size() > examined_);
}

void BoardSession::console_examined(std::size_t size)
{
    if (!lockstep_ || size <= examined_)
        return;
    examined_ = size;
    on_loop([this] { running_->board().console_seen(); });
}

// Blocks while the pipe is full and the program doesn't read. A write may take only part of the
// text, hence the loop; after false, some of the line may already have gone out.
bool BoardSession::send_line(const std::string &line)
{
    if (stdin_fd_ < 0)
        return false;
    std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(stdin_fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false; // EPIPE: the program has closed its input or ended
        done += static_cast<std::size_t>(n);
    }
    return true;
}

ConsoleText BoardSession::console_since(std::size_t from) const
{
    std::lock_guard lock(console_mutex_);
    const std::size_t start = std::max(from, console_dropped_);
    const std::size_t at = start - console_dropped_;
    return {start, at < console_.size() ? console_.substr(at) : std::string()};
}

std::string BoardSession::console_from(std::size_t from) const
{
    return console_since(from).text;
}

std::size_t BoardSession::console_size() const
{
    std::lock_guard lock(console_mutex_);
    return console_dropped_ + console_.size();
}

void BoardSession::wait_for_console(std::size_t size, int ms) const
{
    std::unique_lock lock(console_mutex_);
    console_grew_.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return console_dropped_ + console_.size() > size; });
}

// Returns once the loop has handled the key, so a state() that follows sees its effect on the
// board.
void BoardSession::press(std::uint8_t code)
{
    on_loop([this, code] { running_->board().press_key(code); });
}

void BoardSession::set_dip(std::uint8_t value)
{
    on_loop([this, value] { running_->board().set_dip(value); });
}

void BoardSession::set_pc(const InetAddress &pc)
{
    on_loop([this, pc] { running_->board().set_pc(pc); });
}

// Everything is copied in one handler on the loop, so the values belong to the same moment.
BoardState BoardSession::state(std::size_t tail)
{
    return on_loop([this, tail] {
        BoardState st;
        const Panel &p = running_->board().panel();
        st.now = running_->board().now();
        st.leds = p.leds();
        st.dip = p.dip_switches();
        st.digits = p.digits();
        st.lcd = p.lcd_bitmap();
        const Codec &c = running_->board().codec();
        st.samples_played = c.played().size();
        st.sample_rate = c.config().sample_rate;
        // With a tail of 1000 and 300 samples played, n is 300: the iterator below can't go before
        // the start.
        std::size_t n = std::min(tail, c.played().size());
        st.played_tail.assign(c.played().end() - static_cast<std::ptrdiff_t>(n), c.played().end());
        st.frames_read = running_->board().camera().frames_read();
        st.holding = running_->board().holding();
        st.waiting = running_->board().waiting();
        return st;
    });
}

BoardTime BoardSession::now()
{
    return on_loop([this] { return running_->board().now(); });
}

void BoardSession::hold_from(BoardTime at)
{
    on_loop([this, at] { running_->board().hold_from(at); });
}

void BoardSession::release_hold(std::optional<BoardTime> hold_again_from)
{
    on_loop([this, hold_again_from] { running_->board().release_hold(hold_again_from); });
}

void BoardSession::pass_time_to(BoardTime t)
{
    on_loop([this, t] { running_->board().pass_time_to(t); });
}

std::optional<int> BoardSession::exit_status()
{
    if (!ended_)
        return std::nullopt;
    return status_;
}

// True only when the program is asleep reading descriptor 0 and nothing is left in the pipe for
// it. One that waits in poll(), or reads its input through another descriptor, counts as not
// waiting.
bool BoardSession::waits_for_input()
{
    pid_t child = running_->program();
    if (child <= 0 || exit_status())
        return false;
    int waiting = 0;
    // A line just sent may not have woken the program yet: it would still look asleep in read()
    // with its input waiting.
    if (stdin_fd_ >= 0 && ::ioctl(stdin_fd_, FIONREAD, &waiting) == 0 && waiting > 0)
        return false; // input is there to be read
    // "NR ARG0 ..." while the program sleeps in a system call ("running" otherwise); a
    // program under qemu-arm makes the same host call.
    std::ifstream f("/proc/" + std::to_string(child) + "/syscall");
    // The word "running" doesn't parse as a number, so a program that is busy, or already gone,
    // ends in false here.
    long nr = -1;
    std::string arg0;
    if (!(f >> nr >> arg0))
        return false;
    return nr == SYS_read && arg0 == "0x0";
}

int BoardSession::finish()
{
    if (finished_)
        return status_;
    finished_ = true;
    lockstep_ = false; // nothing looks at the console any more: let the program end
    if (stdin_fd_ >= 0) {
        ::close(stdin_fd_); // the program sees the end of its input
        stdin_fd_ = -1;
    }
    if (loop_.joinable()) {
        auto wait_until = [this](std::chrono::steady_clock::duration grace) {
            auto end = std::chrono::steady_clock::now() + grace;
            while (!ended_ && std::chrono::steady_clock::now() < end) {
                release_hold(); // a held operation would keep the program from ending
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return ended_.load();
        };
        pid_t child = running_->program();
        if (!wait_until(INPUT_END_GRACE)) {
            kill(child, SIGTERM);
            if (!wait_until(TERM_GRACE)) {
                kill(child, SIGKILL);
                while (!ended_)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        on_loop([this] {
            running_->finish();
            const Board &board = running_->board();
            for (auto r : {write_panel_output(settings_.panel, board),
                           write_codec_output(settings_.codec, board)})
                if (!r)
                    std::fprintf(stderr, "vboard: %s\n", r.message().c_str());
            if (board.trace_error() != 0)
                std::fprintf(stderr, "vboard: the trace: writing failed: %s\n",
                             std::strerror(-board.trace_error()));
            return 0;
        });
        asio::io_context &io = running_->board().io_context();
        asio::post(io, [&io] { io.stop(); });
        loop_.join();
    }
    stop_reading_ = true; // what is still in the pipe is read first
    if (console_reader_.joinable())
        console_reader_.join();
    running_.reset(); // the board's directory goes with it
    for (int *fd : {&stdin_fd_, &console_fd_})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    console_log_.reset();
    return status_;
}

} // namespace vboard::scenario
