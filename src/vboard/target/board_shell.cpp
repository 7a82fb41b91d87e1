// The shell dialogue before the program, then a thread that keeps reading the console.
#include "board_shell.h"

#include "base/replacement_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vboard::target
{

namespace
{

using Clock = std::chrono::steady_clock;
using tobrin::base::Error;
using tobrin::base::Result;

// The console's bytes quoted for a message, the last of them.
std::string shown(const std::string &text)
{
    constexpr std::size_t SHOWN = 200;
    std::string tail = text.size() > SHOWN ? text.substr(text.size() - SHOWN) : text;
    std::string quoted = "\"";
    for (unsigned char c : tail) {
        if (c == '\r')
            quoted += "\\r";
        else if (c == '\n')
            quoted += "\\n";
        else if (c == '"' || c == '\\')
            quoted += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            quoted += buf;
        } else
            quoted += static_cast<char>(c);
    }
    return quoted + "\"";
}

// The text ends with a prompt word ("login:", "Password:"), blanks after it allowed.
bool ends_with_word(const std::string &text, const std::string &word)
{
    std::string t = text;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
        t.pop_back();
    if (t.size() < word.size())
        return false;
    return std::equal(word.rbegin(), word.rend(), t.rbegin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

// Reads the console until the shell's prompt shows, answering a login and a password
// prompt on the way; a CR now and then wakes a console that shows nothing yet.
Result<void> reach_prompt(ConsoleLink &link, const ShellSettings &s)
{
    constexpr auto WAKE_EVERY = std::chrono::seconds(3);
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(s.prompt_seconds));
    std::string seen, everything;
    int logins = 0;
    auto last_wake = Clock::now();
    if (auto w = link.write("\r"); !w)
        return w;
    while (Clock::now() < deadline) {
        auto bytes = link.read(50);
        if (!bytes)
            return Error{bytes.message() +
                         " before the shell's prompt; it showed: " + shown(everything)};
        seen += *bytes;
        everything += *bytes;
        if (!bytes->empty())
            last_wake = Clock::now();
        if (seen.ends_with(s.prompt))
            return {};
        const bool asks_login = ends_with_word(seen, "login:");
        const bool asks_password = ends_with_word(seen, "password:");
        if (asks_login || asks_password) {
            const auto &answer = asks_login ? s.login : s.password;
            if (!answer)
                return Error{std::string("the board asks for a ") +
                             (asks_login ? "login" : "password") +
                             " and none was given ([target] login and password: "
                             "file:PATH or env:NAME)"};
            if (asks_login && ++logins > 1)
                return Error{"the board refused the login; it showed: " + shown(everything)};
            if (auto w = link.write(*answer + "\r"); !w)
                return w;
            seen.clear();
        } else if (Clock::now() - last_wake >= WAKE_EVERY) {
            if (auto w = link.write("\r"); !w)
                return w;
            last_wake = Clock::now();
        }
    }
    char bound[32];
    std::snprintf(bound, sizeof bound, "%g", s.prompt_seconds);
    return Error{"the shell's prompt " + shown(s.prompt) + " did not show within " + bound +
                 " s; the console showed: " + shown(everything)};
}

} // namespace

std::string start_command(const std::string &start)
{
    return start + "; echo \"" + std::string(EXIT_STATUS_MARK) + "$?\"";
}

Result<std::unique_ptr<BoardShell>> BoardShell::start(std::unique_ptr<ConsoleLink> link,
                                                      const ShellSettings &settings,
                                                      const std::string &console_log)
{
    if (auto r = reach_prompt(*link, settings); !r)
        return Error{r.message()};
    std::unique_ptr<BoardShell> shell(new BoardShell);
    shell->filter_ = ConsoleFilter(settings.boot_text);
    if (!console_log.empty()) {
        // Read while it is written: in place at once, no symlink at its name followed.
        const int fd = tobrin::base::open_output_in_place(console_log);
        if (fd < 0)
            return Error{"cannot write " + console_log + ": " +
                         tobrin::base::output_error_text(fd)};
        shell->log_fd_ = fd;
    }
    shell->link_ = std::move(link);
    if (auto r = shell->send_line(start_command(settings.start)); !r)
        return Error{r.message()};
    shell->reader_ = std::thread([s = shell.get()] { s->read_console(); });
    return shell;
}

BoardShell::~BoardShell()
{
    stop_ = true;
    if (reader_.joinable())
        reader_.join();
    if (log_fd_ >= 0)
        ::close(log_fd_);
}

Result<void> BoardShell::send_line(const std::string &line)
{
    if (!link_)
        return Error{"the console is closed"};
    {
        std::lock_guard lock(mutex_);
        filter_.typed(line);
    }
    return link_->write(line + "\r");
}

void BoardShell::read_console()
{
    int quiet = 0;
    while (!stop_) {
        auto bytes = link_->read(50);
        std::string text;
        std::unique_lock lock(mutex_);
        if (!bytes) {
            failure_ = bytes.message();
            text = filter_.flush();
        } else if (!bytes->empty()) {
            text = filter_.take(*bytes);
            quiet = 0;
        } else if (++quiet == 4) {
            text = filter_.flush(); // nothing more came: what was held back is text
        }
        console_ += text;
        if (console_.size() > 2 * CONSOLE_WINDOW) {
            const std::size_t drop = console_.size() - CONSOLE_WINDOW;
            console_.erase(0, drop);
            console_dropped_ += drop;
        }
        lock.unlock();
        if (log_fd_ >= 0 && !text.empty() && ::write(log_fd_, text.data(), text.size()) < 0) {
            ::close(log_fd_);
            log_fd_ = -1;
        }
        grew_.notify_all();
        if (!bytes)
            return;
    }
}

ConsoleSpan BoardShell::console_from(std::size_t from) const
{
    std::lock_guard lock(mutex_);
    const std::size_t start = std::max(from, console_dropped_);
    const std::size_t at = std::min(start - console_dropped_, console_.size());
    return {console_dropped_ + at, console_.substr(at)};
}

std::size_t BoardShell::console_size() const
{
    std::lock_guard lock(mutex_);
    return console_dropped_ + console_.size();
}

void BoardShell::wait_quietly(int ms) const
{
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!exit_status() && Clock::now() < until)
        wait_for_console(console_size(), 20);
}

void BoardShell::wait_for_console(std::size_t size, int ms) const
{
    std::unique_lock lock(mutex_);
    grew_.wait_for(lock, std::chrono::milliseconds(ms),
                   [&] { return console_dropped_ + console_.size() > size || !failure_.empty(); });
}

std::optional<int> BoardShell::exit_status() const
{
    std::lock_guard lock(mutex_);
    return filter_.exit_status();
}

bool BoardShell::reset() const
{
    std::lock_guard lock(mutex_);
    return filter_.reset();
}

std::string BoardShell::failure() const
{
    std::lock_guard lock(mutex_);
    return failure_;
}

std::optional<int> BoardShell::finish(double seconds)
{
    if (!finished_) {
        finished_ = true;
        auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
        // An interrupt (Ctrl-C), then the shell asked for the status again: an interrupted
        // shell drops the rest of the start line, its report too. Both again while no report
        // came, for an interrupt that came before the program had the terminal.
        while (!exit_status() && !reset() && failure().empty() && Clock::now() < until) {
            (void)link_->write("\x03");
            wait_quietly(300);
            (void)send_line("echo \"" + std::string(EXIT_STATUS_MARK) + "$?\"");
            wait_quietly(700);
        }
        stop_ = true;
        if (reader_.joinable())
            reader_.join();
        link_.reset();
    }
    return exit_status();
}

} // namespace vboard::target
