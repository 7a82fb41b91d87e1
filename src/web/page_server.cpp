// The routes every page has: its files, the event stream and JSON errors for anything else.
#include "page_server.h"

#include "base/host_port.h"
#include "png/grey_png.h"

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <string_view>
#include <sys/random.h>

namespace tobrin::web
{

namespace
{

// Event streams a page serves at once; the pool keeps threads over for the API.
constexpr std::size_t MAX_WATCHERS = 16;
// An open stream holds a thread, so 16 streams out of 24 threads leave 8 for other requests.
constexpr std::size_t SERVER_THREADS = MAX_WATCHERS + 8;

// What a visitor without the key sees of the page: how to get in, never the key.
constexpr std::string_view LOCKED_PAGE_START =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>This page "
    "needs its owner's key</title></head>\n<body>\n<h1>This page needs its owner's key</h1>\n<p>";
constexpr std::string_view LOCKED_PAGE_END = "</p>\n</body>\n</html>\n";

// The host named by a Host header ("127.0.0.1:8080", "[::1]:8080", "localhost").
std::string host_of(const std::string &header)
{
    if (!header.empty() && header.front() == '[') {
        const auto close = header.find(']');
        return close == std::string::npos ? header : header.substr(1, close - 1);
    }
    return header.substr(0, header.find(':'));
}

// The same text, compared in a time that does not depend on where they differ.
bool same_secret(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

// The value of the cookie `name` in a Cookie header ("a=1; b=2"), or empty.
std::string cookie_value(const std::string &header, const std::string &name)
{
    std::size_t at = 0;
    while (at < header.size()) {
        const std::size_t end = std::min(header.find(';', at), header.size());
        std::string_view pair(header.data() + at, end - at);
        while (!pair.empty() && pair.front() == ' ')
            pair.remove_prefix(1);
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
            pair[name.size()] == '=')
            return std::string(pair.substr(name.size() + 1));
        at = end + 1;
    }
    return {};
}

// The page's cookie, named for the port: a browser sends a host's cookies to all its ports,
// and two pages of one host keep a key each.
std::string cookie_name(const httplib::Request &req)
{
    return "tobrin-key-" + std::to_string(req.local_port);
}

// Whether a request comes from a page of another origin: its Origin names another one, or
// the browser says it is made by another site's page (other than a navigation, which shows
// the reply to the person at the browser and not to the page).
bool from_another_page(const httplib::Request &req, const std::string &host)
{
    if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + host)
        return true;
    const std::string site = req.get_header_value("Sec-Fetch-Site");
    return (site == "cross-site" || site == "same-site") &&
           req.get_header_value("Sec-Fetch-Mode") != "navigate";
}

} // namespace

std::string make_action_key()
{
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        got += static_cast<std::size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string key;
    for (unsigned char b : bytes) {
        key += digits[b >> 4];
        key += digits[b & 15];
    }
    return key;
}

// The match is exact, and the pointer returned refers into the caller's array, so it is good only
// as long as that array.
const PageAsset *find_page_asset(std::span<const PageAsset> assets, std::string_view path)
{
    if (path == "/")
        path = "/index.html";
    for (const PageAsset &a : assets)
        if (a.path == path)
            return &a;
    return nullptr;
}

void reply_error(httplib::Response &res, int status, const std::string &message)
{
    res.status = status;
    res.set_content(nlohmann::json{{"error", message}}.dump(), "application/json");
}

void reply_grey_png(httplib::Response &res, std::span<const std::uint8_t> pixels, unsigned width,
                    unsigned height, const std::string &what)
{
    // A size above INT_MAX turns negative in the conversion to int; the encoder refuses it and the
    // reply is the 500 below.
    const std::string png = encode_grey_png(pixels, width, height);
    if (png.empty()) {
        reply_error(res, 500, what + " could not be encoded");
        return;
    }
    res.set_content(png, "image/png");
}

// Only the span is stored, so the asset array must outlive the server.
PageServer::PageServer(std::string event_name, std::span<const PageAsset> assets)
    : assets_(assets), events_(std::move(event_name), MAX_WATCHERS), web_(SERVER_THREADS)
{
    add_routes();
}

PageServer::PageServer(std::string event_name, std::span<const PageAsset> assets,
                       EventChannel::ChangesSince changes, std::chrono::milliseconds gap)
    : assets_(assets), events_(std::move(event_name), MAX_WATCHERS, std::move(changes), gap),
      web_(SERVER_THREADS)
{
    add_routes();
}

PageServer::~PageServer()
{
    stop();
}

int PageServer::start(const std::string &host, int port)
{
    return web_.start(host, port);
}

void PageServer::stop()
{
    // The streams end first because web_.stop() joins the threads they hold. The channel stays
    // closed afterwards, so /api/events answers 503 even if start() is called again. A second
    // stop() finds no thread to join and returns.
    events_.close();
    web_.stop();
}

bool PageServer::holds_key(const httplib::Request &req) const
{
    if (owner_key_.empty())
        return true;
    return same_secret(req.get_header_value("X-Action-Key"), owner_key_) ||
           same_secret(cookie_value(req.get_header_value("Cookie"), cookie_name(req)), owner_key_);
}

// The page's own address without the key: the page that says how to get in; anything else a
// bare 403. Neither names the key.
void PageServer::refuse_without_key(const httplib::Request &req, httplib::Response &res) const
{
    if (req.method == "GET" && (req.path == "/" || req.path == "/index.html")) {
        res.status = 403;
        res.set_header("Cache-Control", "no-store");
        res.set_content(std::string(LOCKED_PAGE_START) + how_to_get_in_ +
                            std::string(LOCKED_PAGE_END),
                        "text/html; charset=utf-8");
        return;
    }
    reply_error(res, 403,
                "this page needs its owner's key (the address printed at the start, or the "
                "X-Action-Key header)");
}

// Whether the request may reach the routes; a 403 naming why when not.
bool PageServer::admits(const httplib::Request &req, httplib::Response &res) const
{
    const std::string host = req.get_header_value("Host");
    if (!host.empty() && host_of(host) != "localhost" &&
        !tobrin::base::is_ip_address(host_of(host))) {
        reply_error(res, 403, "this page answers to its IP address or localhost, not " + host);
        return false;
    }
    if (from_another_page(req, host)) {
        reply_error(res, 403, "a request from another site's page is refused");
        return false;
    }
    // The owner's way in: the key in the printed address becomes the page's cookie, and
    // the browser goes on to the address without it (out of its history and the screen).
    if (!owner_key_.empty() && req.method == "GET" && req.has_param("key") &&
        same_secret(req.get_param_value("key"), owner_key_)) {
        res.status = 303;
        res.set_header("Location", req.path);
        res.set_header("Cache-Control", "no-store");
        res.set_header("Set-Cookie",
                       cookie_name(req) + "=" + owner_key_ + "; Path=/; HttpOnly; SameSite=Strict");
        return false;
    }
    if (!holds_key(req)) {
        refuse_without_key(req, res);
        return false;
    }
    return true;
}

void PageServer::add_routes()
{
    httplib::Server &http = web_.http();
    // No reply may be shown inside another site's page, nor name this one to the next.
    http.set_default_headers({{"Content-Security-Policy", "frame-ancestors 'none'"},
                              {"X-Frame-Options", "DENY"},
                              {"Referrer-Policy", "no-referrer"}});
    http.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        return admits(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                : httplib::Server::HandlerResponse::Handled;
    });
    http.Get("/api/events",
             [this](const httplib::Request &, httplib::Response &res) { events_.serve(res); });
    // One path segment only, so the page's /api/... routes never reach it.
    http.Get(R"(/[^/]*)", [this](const httplib::Request &req, httplib::Response &res) {
        const PageAsset *asset = find_page_asset(assets_, req.path);
        // The pages have no icon; a browser that asks for one anyway gets nothing, not an
        // error in its console.
        if (!asset && req.path == "/favicon.ico") {
            res.status = 204;
            return;
        }
        if (!asset) {
            reply_error(res, 404, "no page at " + req.path);
            return;
        }
        if (!owner_key_.empty())
            res.set_header("Cache-Control", "no-store"); // the owner's page, kept by no cache
        res.set_content(asset->body.data(), asset->body.size(), std::string(asset->content_type));
    });
    http.set_error_handler([](const httplib::Request &req, httplib::Response &res) {
        if (res.body.empty())
            reply_error(res, res.status, "no such resource: " + req.method + " " + req.path);
    });
}

} // namespace tobrin::web
