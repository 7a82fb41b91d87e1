// What the pages of vboard and pcapp have in common: a server with the same limits, one
// event stream at /api/events, the page's own files, and errors as JSON.
#pragma once

#include "event_channel.h"
#include "page_asset.h"
#include "web_server.h"

#include <cstdint>
#include <span>
#include <string>

namespace tobrin::web
{

// Replies {"error": message} with the status.
void reply_error(httplib::Response &res, int status, const std::string &message);

// Replies the width x height grey picture as a PNG; a 500 naming what when it cannot be
// encoded.
void reply_grey_png(httplib::Response &res, std::span<const std::uint8_t> pixels, unsigned width,
                    unsigned height, const std::string &what);

// The server of one page. Its owner adds the page's API through http() before start(), and
// declares the PageServer after everything those routes touch, so that the server stops
// before any of it goes away.
class PageServer
{
  public:
    // event_name: the name of the events at /api/events; assets: the page's files, served
    // at "/" and "/<name>". The events carry the data published last.
    PageServer(std::string event_name, std::span<const PageAsset> assets);
    // The events carry what changed since a page's last event, at most once every gap.
    PageServer(std::string event_name, std::span<const PageAsset> assets,
               EventChannel::ChangesSince changes, std::chrono::milliseconds gap);
    ~PageServer();
    PageServer(const PageServer &) = delete;
    PageServer &operator=(const PageServer &) = delete;

    httplib::Server &http() { return web_.http(); }

    // Serves on host:port (0: a free port). Returns the bound port, or -errno when the address
    // cannot be bound.
    int start(const std::string &host, int port);
    // Ends the page streams and stops serving. Also done by the destructor.
    void stop();

    // The latest data of the page's event (one line of text); any thread.
    void publish(std::string data) { events_.publish(std::move(data)); }

  private:
    void add_routes();

    std::span<const PageAsset> assets_;
    EventChannel events_;
    WebServer web_;
};

} // namespace tobrin::web
