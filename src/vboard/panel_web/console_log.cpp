// The console kept for the page: a window on the last bytes, the count of all of them, and
// the page's lines handed to whoever feeds the program's input.
#include "console_log.h"

namespace vboard::panel_web
{

void ConsoleLog::append(std::string_view bytes)
{
    if (bytes.empty())
        return;
    std::unique_lock lock(mutex_);
    if (bytes.size() >= KEPT) {
        text_.assign(bytes.substr(bytes.size() - KEPT));
    } else {
        const std::size_t over = text_.size() + bytes.size();
        if (over > KEPT)
            text_.erase(0, over - KEPT);
        text_.append(bytes);
    }
    bytes_ += bytes.size();
    changed(lock);
}

ConsoleView ConsoleLog::view() const
{
    std::lock_guard lock(mutex_);
    return {text_, bytes_, static_cast<bool>(input_)};
}

void ConsoleLog::connect_input(std::function<bool(const std::string &)> input)
{
    std::unique_lock lock(mutex_);
    input_ = std::move(input);
    changed(lock);
}

bool ConsoleLog::send_line(const std::string &line)
{
    std::lock_guard lock(mutex_);
    return input_ && input_(line);
}

void ConsoleLog::set_listener(std::function<void()> listener)
{
    std::lock_guard lock(listener_mutex_);
    listener_ = std::move(listener);
}

void ConsoleLog::changed(std::unique_lock<std::mutex> &lock)
{
    lock.unlock();
    std::lock_guard hold(listener_mutex_);
    if (listener_)
        listener_();
}

} // namespace vboard::panel_web
