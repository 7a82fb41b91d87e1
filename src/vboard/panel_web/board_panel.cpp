// Board to page: a change marks the state stale, and one copy is taken after the handler
// that changed it, at most one every few milliseconds, however fast the program runs.
#include "board_panel.h"

namespace vboard::panel_web
{

namespace
{

// Far below what a page can show apart, far below the 100 ms a person notices.
constexpr auto MIN_INTERVAL = std::chrono::milliseconds(10);

} // namespace

FrontPanelState snapshot_of(const Board &board, const ConsoleLog *console)
{
    FrontPanelState s;
    const Panel &p = board.panel();
    s.lcd = p.lcd_bitmap();
    s.cursor = p.cursor_on();
    s.text = p.lcd_text();
    for (std::size_t i = 0; i < s.digits.size(); ++i)
        s.digits[i] = p.digits()[i] == Panel::DIGIT_BLANK ? -1 : p.digits()[i];
    s.leds = p.leds();
    s.dip = p.dip_switches();
    s.keys_waiting = static_cast<unsigned>(p.keys_waiting());
    s.led_test = p.led_test_active();
    const Camera &c = board.camera();
    s.camera = {c.is_open(), c.started(), c.width(), c.height(), c.frames_read()};
    s.codec = {board.codec().recording(), board.codec().playing()};
    if (const auto &link = board.pc_connection()) {
        // The frames the program read since it connected: vemo sends each one to the PC.
        // A camera opened anew counts from 0 again.
        const std::uint64_t now = c.frames_read();
        s.pc = {true, link->asked.text(), link->to.text(), static_cast<double>(link->t) / 1e6,
                now >= link->camera_frames ? now - link->camera_frames : now};
    }
    if (console)
        s.console = console->view();
    return s;
}

BoardPanel::BoardPanel(Board &board, std::string owner_key, ConsoleLog *console)
    : board_(board), console_(console), server_(*this, std::move(owner_key)),
      timer_(board.io_context())
{
    board_.set_change_listener([this] { changed(); });
    if (console_) {
        // The console grows on another thread: the copy is taken on the loop, as for the
        // board's own changes.
        console_->set_listener([this, alive = std::weak_ptr<bool>(alive_)] {
            asio::post(board_.io_context(), [this, alive] {
                if (!alive.expired())
                    changed();
            });
        });
    }
}

BoardPanel::~BoardPanel()
{
    if (console_)
        console_->set_listener(nullptr);
    board_.set_change_listener(nullptr);
    server_.stop();
}

int BoardPanel::start(const std::string &host, int port)
{
    server_.publish(snapshot_of(board_, console_));
    last_ = std::chrono::steady_clock::now();
    return server_.start(host, port);
}

void BoardPanel::press_key(std::uint8_t code)
{
    asio::post(board_.io_context(), [this, code] { board_.press_key(code); });
}

void BoardPanel::set_dip(std::uint8_t value, std::uint8_t mask)
{
    // Read and written on the loop, so that two pages setting two switches lose neither.
    asio::post(board_.io_context(), [this, value, mask] {
        const auto now = board_.panel().dip_switches();
        board_.set_dip(static_cast<std::uint8_t>((now & ~mask) | (value & mask)));
    });
}

bool BoardPanel::send_line(const std::string &line)
{
    return console_ && console_->send_line(line);
}

void BoardPanel::changed()
{
    if (pending_)
        return;
    pending_ = true;
    const auto due = last_ + MIN_INTERVAL;
    if (std::chrono::steady_clock::now() >= due) {
        asio::post(board_.io_context(), [this] { publish(); });
        return;
    }
    timer_.expires_at(due);
    timer_.async_wait([this](const std::error_code &ec) {
        if (!ec)
            publish();
    });
}

void BoardPanel::publish()
{
    pending_ = false;
    last_ = std::chrono::steady_clock::now();
    server_.publish(snapshot_of(board_, console_));
}

} // namespace vboard::panel_web
