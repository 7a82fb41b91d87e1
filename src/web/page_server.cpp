// The routes every page has: its files, the event stream and JSON errors for anything else.
#include "page_server.h"

#include "base/host_port.h"
#include "png/grey_png.h"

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
constexpr std::size_t SERVER_THREADS = MAX_WATCHERS + 8;

constexpr std::string_view KEY_MARK = "<meta name=\"action-key\" content=\"";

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
    const std::string png = encode_grey_png(pixels, width, height);
    if (png.empty()) {
        reply_error(res, 500, what + " could not be encoded");
        return;
    }
    res.set_content(png, "image/png");
}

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
    events_.close();
    web_.stop();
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
    if (req.method == "GET" || req.method == "HEAD" || action_key_.empty())
        return true;
    if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + host) {
        reply_error(res, 403, "an action from another site's page is refused");
        return false;
    }
    if (!same_secret(req.get_header_value("X-Action-Key"), action_key_)) {
        reply_error(res, 403, "an action needs the page's key in the X-Action-Key header");
        return false;
    }
    return true;
}

void PageServer::add_routes()
{
    httplib::Server &http = web_.http();
    http.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        return admits(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                : httplib::Server::HandlerResponse::Handled;
    });
    http.Get("/api/events",
             [this](const httplib::Request &, httplib::Response &res) { events_.serve(res); });
    // One path segment only, so the page's /api/... routes never reach it.
    http.Get(R"(/[^/]*)", [this](const httplib::Request &req, httplib::Response &res) {
        const PageAsset *asset = find_page_asset(assets_, req.path);
        if (!asset) {
            reply_error(res, 404, "no page at " + req.path);
            return;
        }
        const auto mark = asset->body.find(KEY_MARK);
        if (action_key_.empty() || mark == std::string_view::npos) {
            res.set_content(asset->body.data(), asset->body.size(),
                            std::string(asset->content_type));
            return;
        }
        // The page that carries the key is the board's own: never kept by a cache.
        std::string body(asset->body);
        body.insert(mark + KEY_MARK.size(), action_key_);
        res.set_header("Cache-Control", "no-store");
        res.set_content(body, std::string(asset->content_type));
    });
    http.set_error_handler([](const httplib::Request &req, httplib::Response &res) {
        if (res.body.empty())
            reply_error(res, res.status, "no such resource: " + req.method + " " + req.path);
    });
}

} // namespace tobrin::web
