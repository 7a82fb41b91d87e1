// The front panel joined to a running virtual board: copies of the board's state go from
// the board's loop to the page server, and the page's actions are posted into the loop.
#pragma once

#include "board.h"
#include "panel_server.h"

#include <asio.hpp>
#include <chrono>
#include <memory>
#include <string>

namespace vboard::panel_web
{

// What the page shows of the board (and of the console, if any), read on the board's loop.
FrontPanelState snapshot_of(const Board &board, const ConsoleLog *console = nullptr);

class BoardPanel : public PanelActions
{
  public:
    // Lives on the board's loop thread and ends before the board does. owner_key: what the
    // page's requests must carry (PanelServer). console: the program's console, shown on the page
    // and fed by its input line (nullptr: none); it outlives the panel.
    BoardPanel(Board &board, std::string owner_key, ConsoleLog *console = nullptr);
    ~BoardPanel() override;
    BoardPanel(const BoardPanel &) = delete;
    BoardPanel &operator=(const BoardPanel &) = delete;

    // Serves the panel on host:port (0: a free port): the bound port, or -errno.
    int start(const std::string &host, int port);

    // Server threads: handed to the board's loop.
    void press_key(std::uint8_t code) override;
    void set_dip(std::uint8_t value, std::uint8_t mask) override;
    bool send_line(const std::string &line) override;

  private:
    void changed();
    void publish();

    Board &board_;
    ConsoleLog *console_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // for what other threads post
    PanelServer server_;
    asio::steady_timer timer_;
    bool pending_ = false; // a copy is posted or timed and will see this change
    std::chrono::steady_clock::time_point last_{};
};

} // namespace vboard::panel_web
