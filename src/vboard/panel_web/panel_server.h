// The front panel of the virtual board in a browser: the page, its live events and the
// JSON API, served over HTTP on threads of their own.
#pragma once

#include "panel_state.h"
#include "web/page_server.h"

#include <memory>
#include <mutex>
#include <string>

namespace vboard::panel_web
{

class PanelServer
{
  public:
    // owner_key: what every request but the bare page must carry, in the page's cookie or the
    // X-Action-Key header (tobrin::web::make_action_key()).
    PanelServer(PanelActions &actions, std::string owner_key);
    PanelServer(const PanelServer &) = delete;
    PanelServer &operator=(const PanelServer &) = delete;

    // Serves on host:port (0: a free port). Returns the bound port, or -errno when the
    // address cannot be bound.
    int start(const std::string &host, int port);
    // Ends the page streams and stops serving. Also done when the server goes away.
    void stop();

    // The board's state after a change; any thread. Pages see it within one event.
    void publish(const FrontPanelState &state);

  private:
    void add_routes();
    void add_read_routes();   // the state, the LCD, its picture
    void add_action_routes(); // what the page does to the board and its program
    bool refused_on_real_board(httplib::Response &res) const;

    PanelActions &actions_;
    mutable std::mutex mutex_;
    FrontPanelState state_;
    std::string state_json_;
    tobrin::web::PageServer page_; // last: stops before the state its routes read goes away
};

} // namespace vboard::panel_web
