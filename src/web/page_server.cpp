// The routes every page has: its files, the event stream and JSON errors for anything else.
#include "page_server.h"

#include "png/grey_png.h"

#include <nlohmann/json.hpp>

namespace tobrin::web
{

namespace
{

// Event streams a page serves at once; the pool keeps threads over for the API.
constexpr std::size_t MAX_WATCHERS = 16;
constexpr std::size_t SERVER_THREADS = MAX_WATCHERS + 8;

} // namespace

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

void PageServer::add_routes()
{
    httplib::Server &http = web_.http();
    http.Get("/api/events",
             [this](const httplib::Request &, httplib::Response &res) { events_.serve(res); });
    // One path segment only, so the page's /api/... routes never reach it.
    http.Get(R"(/[^/]*)", [this](const httplib::Request &req, httplib::Response &res) {
        const PageAsset *asset = find_page_asset(assets_, req.path);
        if (!asset) {
            reply_error(res, 404, "no page at " + req.path);
            return;
        }
        res.set_content(asset->body.data(), asset->body.size(), std::string(asset->content_type));
    });
    http.set_error_handler([](const httplib::Request &req, httplib::Response &res) {
        if (res.body.empty())
            reply_error(res, res.status, "no such resource: " + req.method + " " + req.path);
    });
}

} // namespace tobrin::web
