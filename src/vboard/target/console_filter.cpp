// Echo, line ends and the shell's marks, byte by byte: a console's bytes come in pieces of
// any size.
#include "console_filter.h"

#include "base/unsigned_number.h"

namespace vboard::target
{

ConsoleFilter::ConsoleFilter(std::string boot_text) : boot_text_(std::move(boot_text)) {}

void ConsoleFilter::typed(std::string_view line, Clock::time_point at)
{
    echoes_.push_back({std::string(line) + "\n", at});
}

std::string ConsoleFilter::take(std::string_view bytes, Clock::time_point at)
{
    std::string out;
    for (char c : bytes) {
        if (cr_held_) {
            cr_held_ = false;
            if (c != '\n')
                put('\r', at, out);
        }
        if (c == '\r') {
            cr_held_ = true;
            continue;
        }
        put(c, at, out);
    }
    return out;
}

std::string ConsoleFilter::flush()
{
    std::string out;
    for (char c : echo_held_)
        text(c, out);
    echo_held_.clear();
    if (cr_held_)
        text('\r', out);
    cr_held_ = false;
    return out;
}

// One byte with its line end already read: part of the first echo awaited, or text.
void ConsoleFilter::put(char c, Clock::time_point at, std::string &out)
{
    while (!echoes_.empty() && echo_held_.empty() && at - echoes_.front().typed_at > ECHO_WAIT)
        echoes_.pop_front();
    if (echoes_.empty()) {
        text(c, out);
        return;
    }
    const std::string &echo = echoes_.front().text;
    if (c == echo[echo_held_.size()]) {
        echo_held_ += c;
        if (echo_held_.size() == echo.size()) {
            echo_held_.clear();
            echoes_.pop_front();
        }
        return;
    }
    // Not the echo, or not yet: what was held is text, and this byte may begin the echo.
    if (!echo_held_.empty()) {
        std::string held = std::move(echo_held_);
        echo_held_.clear();
        text(held[0], out);
        for (std::size_t i = 1; i < held.size(); ++i)
            put(held[i], at, out);
        put(c, at, out);
        return;
    }
    text(c, out);
}

void ConsoleFilter::text(char c, std::string &out)
{
    out += c;
    if (c == '\n')
        line_done();
    else
        line_ += c;
}

void ConsoleFilter::line_done()
{
    // The prompt may stand before it: the echo of the line that asked was dropped.
    if (auto at = line_.find(EXIT_STATUS_MARK); at != std::string::npos) {
        auto status = tobrin::base::parse_unsigned(line_.substr(at + EXIT_STATUS_MARK.size()), 255);
        if (status && !exit_status_)
            exit_status_ = static_cast<int>(*status);
    }
    if (!boot_text_.empty() && line_.find(boot_text_) != std::string::npos)
        reset_ = true;
    line_.clear();
}

} // namespace vboard::target
