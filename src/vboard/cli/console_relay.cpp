// The console relay: one thread that polls vboard's standard input, the program's output and
// a wake-up pipe, and writes the program's input without ever blocking on it, so that a
// program that neither reads nor writes for a while holds nothing up.
#include "console_relay.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace vboard
{

using tobrin::base::Error;
using tobrin::base::Result;
using tobrin::base::UniqueFd;

namespace
{

constexpr std::size_t CHUNK = 4096;
// Input waiting for the program beyond this is not read from vboard's standard input until
// the program takes some: a program that does not read cannot make vboard hold it all.
constexpr std::size_t MAX_PENDING = 64 * 1024;
// After the program has ended, its output is passed on until the pipe stays quiet this long
// (or is closed), and for this long at most.
constexpr int DRAIN_QUIET_MS = 100;
constexpr auto DRAIN_AT_MOST = std::chrono::seconds(2);

// Writes all of it to vboard's standard output, as far as that takes it.
void write_out(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // a closed or failing standard output: the page still shows it
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// A descriptor above the standard three: the child moves its ends to 0 and 1, and must not
// find one of them there already (vboard started with a standard descriptor closed).
UniqueFd above_standard(int fd)
{
    UniqueFd held(fd);
    if (fd > STDERR_FILENO)
        return held;
    return UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

Result<Pipe> make_pipe(int flags)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | flags) != 0)
        return Error{std::string("cannot make the console's pipes: ") + std::strerror(errno)};
    Pipe p{above_standard(fds[0]), above_standard(fds[1])};
    if (!p.read || !p.write)
        return Error{std::string("cannot make the console's pipes: ") + std::strerror(errno)};
    return p;
}

void set_nonblocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

} // namespace

bool ConsoleRelay::may_read_stdin()
{
    if (fcntl(STDIN_FILENO, F_GETFD) < 0)
        return false;
    return !isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) == getpgrp();
}

Result<std::unique_ptr<ConsoleRelay>> ConsoleRelay::start(panel_web::ConsoleLog &log,
                                                          bool read_stdin)
{
    std::unique_ptr<ConsoleRelay> relay(new ConsoleRelay(log));
    auto in = make_pipe(0);
    auto out = make_pipe(0);
    auto wake = make_pipe(O_NONBLOCK);
    for (const auto *made : {&in, &out, &wake})
        if (!*made)
            return Error{made->message()};
    relay->program_in_ = std::move(in->read);
    relay->input_ = std::move(in->write);
    relay->output_ = std::move(out->read);
    relay->program_out_ = std::move(out->write);
    relay->wake_read_ = std::move(wake->read);
    relay->wake_write_ = std::move(wake->write);
    set_nonblocking(relay->input_.get());
    relay->stdin_open_ = read_stdin;
    relay->echo_ = isatty(STDOUT_FILENO) == 1;
    ConsoleRelay *self = relay.get();
    log.connect_input([self](const std::string &line) { return self->queue_line(line); });
    relay->thread_ = std::thread([self] { self->run(); });
    return relay;
}

ConsoleRelay::~ConsoleRelay()
{
    stop();
}

void ConsoleRelay::close_program_ends()
{
    program_in_.reset();
    program_out_.reset();
}

void ConsoleRelay::stop()
{
    log_.connect_input({});
    if (!thread_.joinable())
        return;
    stopping_ = true;
    wake();
    thread_.join();
}

bool ConsoleRelay::queue_line(const std::string &line)
{
    {
        std::lock_guard lock(mutex_);
        if (input_closed_)
            return false;
        page_lines_.push_back(line);
    }
    wake();
    return true;
}

void ConsoleRelay::wake()
{
    const char byte = 1;
    (void)!::write(wake_write_.get(), &byte, 1); // a full pipe has a wake-up waiting already
}

void ConsoleRelay::run()
{
    std::chrono::steady_clock::time_point drain_end{};
    for (;;) {
        const bool draining = stopping_;
        if (draining && drain_end == std::chrono::steady_clock::time_point{})
            drain_end = std::chrono::steady_clock::now() + DRAIN_AT_MOST;
        if (draining && (!output_ || std::chrono::steady_clock::now() > drain_end))
            break;
        pollfd fds[4];
        nfds_t n = 0;
        const auto watch = [&](bool wanted, int fd, short events) {
            if (!wanted)
                return nfds_t{4};
            fds[n] = {fd, events, 0};
            return n++;
        };
        const nfds_t wake = watch(true, wake_read_.get(), POLLIN);
        const nfds_t out = watch(output_.valid(), output_.get(), POLLIN);
        // Once the program has ended, vboard's input is left for whoever reads it next.
        const nfds_t in =
            watch(stdin_open_ && !draining && pending_.size() < MAX_PENDING, STDIN_FILENO, POLLIN);
        const nfds_t write = watch(input_.valid() && !pending_.empty(), input_.get(), POLLOUT);
        const int ready = poll(fds, n, draining ? DRAIN_QUIET_MS : -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (ready == 0 && draining))
            break; // quiet after the program's end, or poll itself failed
        const auto happened = [&](nfds_t k) { return k < n && fds[k].revents != 0; };
        if (happened(wake)) {
            char drain[64];
            while (::read(wake_read_.get(), drain, sizeof drain) > 0) {
            }
        }
        if (happened(out))
            read_output();
        if (happened(in))
            read_stdin();
        if (happened(write))
            write_input();
        take_page_lines();
    }
    close_input();
}

void ConsoleRelay::read_output()
{
    char buf[CHUNK];
    const ssize_t got = ::read(output_.get(), buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (got <= 0) {
        output_.reset(); // every writer has closed it: the program and what it started
        return;
    }
    const std::string_view bytes(buf, static_cast<std::size_t>(got));
    write_out(bytes);
    log_.append(bytes);
}

void ConsoleRelay::read_stdin()
{
    char buf[CHUNK];
    const ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (got <= 0) {
        // The end of vboard's input is the end of the program's, once what came is written:
        // every line the page was told was taken too, and no more after them.
        stdin_open_ = false;
        take_page_lines(true);
        write_input();
        return;
    }
    const std::string_view bytes(buf, static_cast<std::size_t>(got));
    pending_.append(bytes);
    mid_line_ = bytes.back() != '\n';
    log_.append(bytes); // what a terminal echoes, for the page
    write_input();
}

void ConsoleRelay::write_input()
{
    while (input_ && !pending_.empty()) {
        const ssize_t n = ::write(input_.get(), pending_.data(), pending_.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return; // the program reads it later
        if (n < 0) {
            close_input(); // the program no longer reads its input
            return;
        }
        pending_.erase(0, static_cast<std::size_t>(n));
    }
    if (!stdin_open_ && pending_.empty())
        close_input();
}

// The page's lines go in between whole lines of vboard's own input, never inside one. Each
// shows on the page, and on the terminal, as typed input would; a standard output that is
// not a terminal gets the program's output alone. last: the input ends after these lines;
// the page's lines are refused from here on.
void ConsoleRelay::take_page_lines(bool last)
{
    std::deque<std::string> lines;
    {
        std::lock_guard lock(mutex_);
        if (mid_line_ && stdin_open_ && !last)
            return;
        lines.swap(page_lines_);
        if (last)
            input_closed_ = true;
    }
    if (lines.empty() || !input_)
        return;
    if (mid_line_ && !stdin_open_) {
        pending_ += '\n'; // vboard's input ended inside a line: the page's lines stay lines
        mid_line_ = false;
    }
    for (auto &line : lines) {
        line += '\n';
        if (echo_)
            write_out(line);
        log_.append(line);
        pending_ += line;
    }
    write_input();
}

void ConsoleRelay::close_input()
{
    {
        std::lock_guard lock(mutex_);
        input_closed_ = true;
        page_lines_.clear();
    }
    if (input_) {
        input_.reset();
        pending_.clear();
        log_.connect_input({}); // the page's input line closes
    }
}

} // namespace vboard
