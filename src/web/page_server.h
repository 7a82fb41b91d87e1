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

// A new secret for a page's owner: 32 hexadecimal digits from the system's random source, or
// an empty string when none could be had.
std::string make_action_key();

// The server of one page. Its owner adds the page's API through http() before start(), and
// declares the PageServer after everything those routes touch, so that the server stops
// before any of it goes away.
//
// Every request must name the page by an IP address or "localhost" in its Host header (or
// send none), so that a web page that reaches the server through a name pointed at this
// machine (DNS rebinding) can neither read the page nor act; others get 403. A request that
// another site's page makes (its Origin not the page's own; or, other than a navigation,
// Sec-Fetch-Site "cross-site" or "same-site", as another port of 127.0.0.1 is) gets 403.
//
// A page with an owner's key serves nothing without it: every route, reads and events too,
// needs the key, either in the cookie the page's own address hands out or in the
// X-Action-Key header (for command-line use). The address the program prints carries the key
// ("/?key=KEY"): its first load sets the cookie (HttpOnly, SameSite=Strict, named for the
// port) and goes on to the page without the key in its address. Without the key the page
// itself is a short text that says how to get in, with status 403; every other route gets
// 403. So another user of the machine, who can reach the port but not read the printed
// address or the owner's key file, neither reads nor acts, nor holds event streams. No reply
// may be framed by another page (Content-Security-Policy: frame-ancestors 'none').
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

    // Serves the page to the holder of key only (before start()); how_to_get_in: a sentence
    // for the page shown to others.
    void require_owner_key(std::string key, std::string how_to_get_in)
    {
        owner_key_ = std::move(key);
        how_to_get_in_ = std::move(how_to_get_in);
    }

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
    bool holds_key(const httplib::Request &req) const;
    void refuse_without_key(const httplib::Request &req, httplib::Response &res) const;

    std::span<const PageAsset> assets_;
    std::string owner_key_;
    std::string how_to_get_in_;
    EventChannel events_;
    WebServer web_;
};

} // namespace tobrin::web
