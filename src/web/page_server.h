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

// A new secret for a page's actions: 32 hexadecimal digits from the system's random source,
// or an empty string when none could be had.
std::string make_action_key();

// The server of one page. Its owner adds the page's API through http() before start(), and
// declares the PageServer after everything those routes touch, so that the server stops
// before any of it goes away.
//
// Every request must name the page by an IP address or "localhost" in its Host header (or
// send none), so that a web page that reaches the server through a name pointed at this
// machine (DNS rebinding) can neither read the page nor act; others get 403. A page with
// actions requires its action key on every request but GET and HEAD, in the X-Action-Key
// header, and from a browser an Origin of the page itself; others get 403. The page's HTML
// carries the key in <meta name="action-key" content="">, which the server fills in.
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

    // Guards the page's actions with key (before start()).
    void require_action_key(std::string key) { action_key_ = std::move(key); }

    // Serves on host:port (0: a free port). Returns the bound port, or -errno when the address
    // cannot be bound.
    int start(const std::string &host, int port);
    // Ends the page streams and stops serving. Also done by the destructor.
    void stop();

    // The latest data of the page's event (one line of text); any thread.
    void publish(std::string data) { events_.publish(std::move(data)); }

  private:
    void add_routes();
    bool admits(const httplib::Request &req, httplib::Response &res) const;

    std::span<const PageAsset> assets_;
    std::string action_key_;
    EventChannel events_;
    WebServer web_;
};

} // namespace tobrin::web
