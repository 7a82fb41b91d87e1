// A stand-in board behind the front panel server, for the page tests: it serves a known
// LCD picture, takes state changes as lines on standard input and writes every action
// the page takes on standard output. It ends when standard input ends.
//
//   panel_fixture [ADDR:PORT]
//   stdin:  lcd pattern | lcd clear | leds N | dip N | digits A B C D | cursor 0|1
//           keys N | ledtest 0|1 | camera OPEN STARTED W H FRAMES | codec REC PLAY | text WORD
//   stdout: key CODE | dip VALUE MASK
#include "base/host_port.h"
#include "panel_server.h"
#include "web/page_url.h"

#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

using vboard::panel_web::FrontPanelState;

namespace
{

// Dot (x, y) has level (x / 2 + y) mod 4: neighbours in one word differ, the two bytes of
// a word differ and so do neighbouring rows.
void draw_pattern(vboard::panel_web::LcdBitmap &lcd)
{
    lcd.fill(0);
    for (unsigned y = 0; y < LCD_HEIGHT; ++y)
        for (unsigned x = 0; x < LCD_WIDTH; ++x) {
            const unsigned level = (x / 2 + y) % 4;
            const std::size_t word = y * LCD_WORDS_PER_ROW + x / 8;
            const unsigned shift = 2 * (x % 8);
            if (shift < 8)
                lcd[2 * word] = static_cast<std::uint8_t>(lcd[2 * word] | (level << shift));
            else
                lcd[2 * word + 1] =
                    static_cast<std::uint8_t>(lcd[2 * word + 1] | (level << (shift - 8)));
        }
}

class FakeBoard : public vboard::panel_web::PanelActions
{
  public:
    explicit FakeBoard(vboard::panel_web::PanelServer *&server) : server_(server) {}

    void press_key(std::uint8_t code) override
    {
        std::lock_guard lock(mutex_);
        ++state_.keys_waiting;
        std::printf("key %u\n", code);
        std::fflush(stdout);
        server_->publish(state_);
    }
    void set_dip(std::uint8_t value, std::uint8_t mask) override
    {
        std::lock_guard lock(mutex_);
        state_.dip = static_cast<std::uint8_t>((state_.dip & ~mask) | (value & mask));
        std::printf("dip %u %u\n", value, mask);
        std::fflush(stdout);
        server_->publish(state_);
    }
    bool send_line(const std::string &) override { return false; } // no program, no console
    // One stdin command; false for a line it does not know.
    bool apply(const std::string &line)
    {
        std::istringstream in(line);
        std::string what;
        in >> what;
        std::lock_guard lock(mutex_);
        FrontPanelState &s = state_;
        int a = 0, b = 0, c = 0, d = 0;
        if (what == "lcd") {
            std::string how;
            in >> how;
            if (how == "pattern")
                draw_pattern(s.lcd);
            else if (how == "clear")
                s.lcd.fill(0);
            else
                return false;
        } else if (what == "leds" && in >> a) {
            s.leds = static_cast<std::uint8_t>(a);
        } else if (what == "dip" && in >> a) {
            s.dip = static_cast<std::uint8_t>(a);
        } else if (what == "digits" && in >> a >> b >> c >> d) {
            s.digits = {a, b, c, d};
        } else if (what == "cursor" && in >> a) {
            s.cursor = a != 0;
        } else if (what == "keys" && in >> a) {
            s.keys_waiting = static_cast<unsigned>(a);
        } else if (what == "ledtest" && in >> a) {
            s.led_test = a != 0;
        } else if (what == "camera") {
            unsigned long long frames = 0;
            unsigned w = 0, h = 0;
            if (!(in >> a >> b >> w >> h >> frames))
                return false;
            s.camera = {a != 0, b != 0, w, h, frames};
        } else if (what == "codec" && in >> a >> b) {
            s.codec = {a != 0, b != 0};
        } else if (what == "pc") {
            // pc ASKED TO SINCE FRAMES, or pc none
            std::string asked, to;
            double since = 0;
            unsigned long long frames = 0;
            if (in >> asked && asked == "none")
                s.pc = {};
            else if (in >> to >> since >> frames)
                s.pc = {true, asked, to, since, frames};
            else
                return false;
        } else if (what == "text") {
            std::getline(in >> std::ws, s.text);
        } else {
            return false;
        }
        server_->publish(s);
        return true;
    }
    void publish()
    {
        std::lock_guard lock(mutex_);
        server_->publish(state_);
    }

  private:
    vboard::panel_web::PanelServer *&server_;
    std::mutex mutex_;
    FrontPanelState state_;
};

} // namespace

int main(int argc, char **argv)
{
    const auto address = tobrin::base::parse_host_port(argc > 1 ? argv[1] : "127.0.0.1:0");
    if (!address) {
        std::fprintf(stderr, "panel_fixture: the address must be ADDR:PORT, not '%s'\n", argv[1]);
        return 2;
    }
    vboard::panel_web::PanelServer *server_ptr = nullptr;
    FakeBoard board(server_ptr);
    const std::string key = tobrin::web::make_action_key();
    vboard::panel_web::PanelServer server(board, key);
    server_ptr = &server;
    board.apply("lcd pattern");
    const int port = server.start(address->host, address->port);
    if (port < 0) {
        std::fprintf(stderr, "panel_fixture: cannot listen on %s:%d\n", address->host.c_str(),
                     address->port);
        return 1;
    }
    std::fprintf(stderr, "panel_fixture: front panel at %s\n",
                 tobrin::web::page_url(address->host, port, key).c_str());

    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && !board.apply(line))
            std::fprintf(stderr, "panel_fixture: unknown command '%s'\n", line.c_str());
    }
    server.stop();
    return 0;
}
