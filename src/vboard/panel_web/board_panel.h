// The front panel joined to a running virtual board: copies of the board's state go from
// the board's loop to the page server, and the page's actions are posted into the loop.
#pragma once

#include "board.h"
#include "panel_server.h"

#include <asio.hpp>
#include <chrono>
#include <string>

namespace vboard::panel_web
{

// What the page shows of the board, read on the board's loop.
FrontPanelState snapshot_of(const Board &board);

class BoardPanel : public PanelActions
{
  public:
    // Lives on the board's loop thread and ends before the board does.
    explicit BoardPanel(Board &board);
    ~BoardPanel() override;
    BoardPanel(const BoardPanel &) = delete;
    BoardPanel &operator=(const BoardPanel &) = delete;

    // Serves the panel on host:port (0: a free port): the bound port, or -errno.
    int start(const std::string &host, int port);

    // Server threads: handed to the board's loop.
    void press_key(std::uint8_t code) override;
    void set_dip(std::uint8_t value, std::uint8_t mask) override;

  private:
    void changed();
    void publish();

    Board &board_;
    PanelServer server_;
    asio::steady_timer timer_;
    bool pending_ = false; // a copy is posted or timed and will see this change
    std::chrono::steady_clock::time_point last_{};
};

} // namespace vboard::panel_web
