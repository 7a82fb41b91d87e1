// Routes of the front panel server: the page's assets, GET /api/state, /api/lcd,
// /api/lcd.png, the event stream /api/events, and POST /api/key and /api/dip.
#include "panel_server.h"

#include "grey_png.h"
#include "vboard_panel_web_assets.h"

namespace vboard::panel_web
{

namespace
{

// Event streams a board serves at once; the pool keeps threads over for the API.
constexpr std::size_t MAX_WATCHERS = 16;
constexpr std::size_t SERVER_THREADS = MAX_WATCHERS + 8;

void reply_error(httplib::Response &res, int status, const std::string &message)
{
    res.status = status;
    res.set_content(nlohmann::json{{"error", message}}.dump(), "application/json");
}

// The body as a JSON object, or nullopt after an error reply.
std::optional<nlohmann::json> json_body(const httplib::Request &req, httplib::Response &res)
{
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        reply_error(res, 400, "the body is not a JSON object");
        return std::nullopt;
    }
    return body;
}

// An integer field from lo to hi, or nullopt after an error reply.
std::optional<int> int_field(const nlohmann::json &body, const char *name, int lo, int hi,
                             httplib::Response &res)
{
    const auto it = body.find(name);
    if (it == body.end() || !it->is_number_integer()) {
        reply_error(res, 400, std::string("\"") + name + "\" must be an integer");
        return std::nullopt;
    }
    const auto value = it->get<long long>();
    if (value < lo || value > hi) {
        reply_error(res, 400,
                    std::string("\"") + name + "\" must be from " + std::to_string(lo) + " to " +
                        std::to_string(hi) + ", not " + std::to_string(value));
        return std::nullopt;
    }
    return static_cast<int>(value);
}

void reply_accepted(httplib::Response &res, nlohmann::json what)
{
    res.status = 202; // handed to the board's loop; the new state follows as an event
    res.set_content(what.dump(), "application/json");
}

} // namespace

PanelServer::PanelServer(PanelActions &actions)
    : actions_(actions), events_("state", MAX_WATCHERS), web_(SERVER_THREADS)
{
    state_json_ = to_json_text(state_);
    events_.publish(state_json_);
    add_routes();
}

PanelServer::~PanelServer()
{
    stop();
}

int PanelServer::start(const std::string &host, int port)
{
    return web_.start(host, port);
}

void PanelServer::stop()
{
    events_.close();
    web_.stop();
}

void PanelServer::publish(const FrontPanelState &state)
{
    std::string json = to_json_text(state);
    {
        std::lock_guard lock(mutex_);
        state_ = state;
        state_json_ = json;
    }
    events_.publish(std::move(json));
}

void PanelServer::add_routes()
{
    httplib::Server &http = web_.http();

    http.Get("/api/state", [this](const httplib::Request &, httplib::Response &res) {
        std::lock_guard lock(mutex_);
        res.set_header("Cache-Control", "no-store");
        res.set_content(state_json_, "application/json");
    });
    http.Get("/api/lcd", [this](const httplib::Request &, httplib::Response &res) {
        LcdBitmap lcd;
        {
            std::lock_guard lock(mutex_);
            lcd = state_.lcd;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(reinterpret_cast<const char *>(lcd.data()), lcd.size(),
                        "application/octet-stream");
    });
    http.Get("/api/lcd.png", [this](const httplib::Request &, httplib::Response &res) {
        LcdBitmap lcd;
        {
            std::lock_guard lock(mutex_);
            lcd = state_.lcd;
        }
        const std::string png =
            tobrin::web::encode_grey_png(lcd_grey_pixels(lcd), LCD_WIDTH, LCD_HEIGHT);
        if (png.empty()) {
            reply_error(res, 500, "the LCD picture could not be encoded");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(png, "image/png");
    });
    http.Get("/api/events",
             [this](const httplib::Request &, httplib::Response &res) { events_.serve(res); });

    http.Post("/api/key", [this](const httplib::Request &req, httplib::Response &res) {
        const auto body = json_body(req, res);
        if (!body)
            return;
        const auto code = int_field(*body, "code", 0, 255, res);
        if (!code)
            return;
        actions_.press_key(static_cast<std::uint8_t>(*code));
        reply_accepted(res, {{"key", *code}});
    });
    http.Post("/api/dip", [this](const httplib::Request &req, httplib::Response &res) {
        const auto body = json_body(req, res);
        if (!body)
            return;
        if (body->contains("value")) {
            const auto value = int_field(*body, "value", 0, 255, res);
            if (!value)
                return;
            actions_.set_dip(static_cast<std::uint8_t>(*value), 0xFF);
            reply_accepted(res, {{"value", *value}});
            return;
        }
        const auto sw = int_field(*body, "switch", 0, 7, res);
        if (!sw)
            return;
        const auto on = body->find("on");
        if (on == body->end() || !on->is_boolean()) {
            reply_error(res, 400, "\"on\" must be true or false");
            return;
        }
        const auto bit = static_cast<std::uint8_t>(1u << *sw);
        actions_.set_dip(on->get<bool>() ? bit : 0, bit);
        reply_accepted(res, {{"switch", *sw}, {"on", on->get<bool>()}});
    });

    http.Get(R"(/[^/]*)", [](const httplib::Request &req, httplib::Response &res) {
        const auto *asset = find_asset(req.path);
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

} // namespace vboard::panel_web
