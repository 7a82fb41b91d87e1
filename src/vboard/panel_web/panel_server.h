// The front panel of the virtual board in a browser: the page, its live events and the
// JSON API, served over HTTP on threads of their own.
#pragma once

#include "event_channel.h"
#include "panel_state.h"
#include "web_server.h"

#include <memory>
#include <mutex>
#include <string>

namespace vboard::panel_web
{

class PanelServer
{
  public:
    explicit PanelServer(PanelActions &actions);
    ~PanelServer();
    PanelServer(const PanelServer &) = delete;
    PanelServer &operator=(const PanelServer &) = delete;

    // Serves on host:port (0: a free port). Returns the bound port, or -1 when the
    // address cannot be bound.
    int start(const std::string &host, int port);
    // Ends the page streams and stops serving. Also done by the destructor.
    void stop();

    // The board's state after a change; any thread. Pages see it within one event.
    void publish(const FrontPanelState &state);

  private:
    void add_routes();

    PanelActions &actions_;
    tobrin::web::EventChannel events_;
    tobrin::web::WebServer web_;
    mutable std::mutex mutex_;
    FrontPanelState state_;
    std::string state_json_;
};

} // namespace vboard::panel_web
