// Routes of the front panel server: the page's assets, GET /api/state, /api/lcd,
// /api/lcd.png, the event stream /api/events, and POST /api/key, /api/dip and /api/console.
#include "panel_server.h"

#include "vboard_panel_web_assets.h"

#include <nlohmann/json.hpp>
#include <optional>

namespace vboard::panel_web
{

namespace
{

using tobrin::web::reply_error;

// The body as a JSON object, or nullopt after an error reply.
std::optional<nlohmann::json> json_body(const httplib::Request &req, httplib::Response &res)
{
    // With exceptions turned off, malformed text gives a discarded value instead of throwing.
    // Valid JSON that is an array, string or number is refused too, so callers can look up fields
    // by name without checking the type again.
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
    // A missing field and a wrong type get the same reply; 3.0 and true are not integers here, so
    // both are refused.
    if (it == body.end() || !it->is_number_integer()) {
        reply_error(res, 400, std::string("\"") + name + "\" must be an integer");
        return std::nullopt;
    }
    // Read wider than int so that the range check sees the number as sent: 4294967296 read
    // straight into a 32-bit int could turn into 0 and pass.
    const auto value = it->get<long long>();
    if (value < lo || value > hi) {
        reply_error(res, 400,
                    std::string("\"") + name + "\" must be from " + std::to_string(lo) + " to " +
                        std::to_string(hi) + ", not " + std::to_string(value));
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// The longest line the page may send to the program: far beyond any entry the board
// program reads, short of a flood.
constexpr std::size_t MAX_LINE = 4096;

// The "line" field: one line of text, or nullopt after an error reply.
std::optional<std::string> line_field(const nlohmann::json &body, httplib::Response &res)
{
    const auto it = body.find("line");
    if (it == body.end() || !it->is_string()) {
        reply_error(res, 400, "\"line\" must be a string");
        return std::nullopt;
    }
    std::string line = it->get<std::string>();
    // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the
    // string would stop before it.
    if (line.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) {
        reply_error(res, 400, "\"line\" must be one line, without a line end or NUL");
        return std::nullopt;
    }
    // Counts UTF-8 bytes, not characters: 4096 bytes pass, 4097 are refused.
    if (line.size() > MAX_LINE) {
        reply_error(res, 400,
                    "\"line\" must be at most " + std::to_string(MAX_LINE) + " bytes, not " +
                        std::to_string(line.size()));
        return std::nullopt;
    }
    return line;
}

// Echoes what was asked, not the state that results. A line echoed here came out of the JSON
// parser, so it is valid UTF-8 and dump() does not throw on it.
void reply_accepted(httplib::Response &res, nlohmann::json what)
{
    res.status = 202; // handed to the board's loop; the new state follows as an event
    res.set_content(what.dump(), "application/json");
}

} // namespace

// The initialisers run in the order the members are declared: state_ must stand before
// state_json_, which is made from it.
PanelServer::PanelServer(PanelActions &actions, std::string owner_key)
    : actions_(actions), state_json_(to_json_text(state_)), page_("state", assets())
{
    page_.require_owner_key(std::move(owner_key),
                            "Open the address that vboard printed as it started (\"vboard: front "
                            "panel at http://HOST:PORT/?key=KEY\"), or send the key of the "
                            "board's panel-key file in the X-Action-Key header.");
    // Gives the page server a complete default state, so it holds one even before the owner's
    // first publish().
    page_.publish(state_json_);
    add_routes();
}

int PanelServer::start(const std::string &host, int port)
{
    return page_.start(host, port);
}

void PanelServer::stop()
{
    page_.stop();
}

void PanelServer::publish(const FrontPanelState &state)
{
    // The JSON is built before the lock is taken, so requests wait only for the two assignments.
    // Both members change under one lock, which keeps the JSON and the bitmap routes on the same
    // state.
    std::string json = to_json_text(state);
    {
        std::lock_guard lock(mutex_);
        state_ = state;
        state_json_ = json;
    }
    page_.publish(std::move(json));
}

void PanelServer::add_routes()
{
    add_read_routes();
    add_action_routes();
}

void PanelServer::add_read_routes()
{
    httplib::Server &http = page_.http();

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
        // The size is passed because the packed bitmap may hold zero bytes, which would end a C
        // string.
        res.set_content(reinterpret_cast<const char *>(lcd.data()), lcd.size(),
                        "application/octet-stream");
    });
    http.Get("/api/lcd.png", [this](const httplib::Request &, httplib::Response &res) {
        // The picture is copied out under the lock and encoded after it is released, so a
        // publish() from the board's loop never waits for the PNG.
        LcdBitmap lcd;
        {
            std::lock_guard lock(mutex_);
            lcd = state_.lcd;
        }
        res.set_header("Cache-Control", "no-store");
        tobrin::web::reply_grey_png(res, lcd_grey_pixels(lcd), LCD_WIDTH, LCD_HEIGHT,
                                    "the LCD picture");
    });
}

// A real board's keys and switches are its operator's: its mirror's page only watches.
bool PanelServer::refused_on_real_board(httplib::Response &res) const
{
    // Takes mutex_, so a caller must not already hold it. On true the 409 reply is already written
    // and the handler just returns.
    std::lock_guard lock(mutex_);
    if (!state_.real_board)
        return false;
    reply_error(res, 409, "a real board: its keys and switches are the operator's");
    return true;
}

void PanelServer::add_action_routes()
{
    httplib::Server &http = page_.http();
    http.Post("/api/key", [this](const httplib::Request &req, httplib::Response &res) {
        // Checked before the body is parsed, so a real board answers 409 even to a malformed
        // request.
        if (refused_on_real_board(res))
            return;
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
        if (refused_on_real_board(res))
            return;
        const auto body = json_body(req, res);
        if (!body)
            return;
        // Two forms of request: "value" sets all eight switches, "switch" with "on" sets one. If
        // "value" is present it decides alone, and a bad one is an error even when "switch" is
        // there too.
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
        // The mask limits the change to one switch: switch 3 off gives bit 0x08, value 0 and mask
        // 0x08, so BoardPanel turns 0x0F into 0x07 and leaves the others as they are.
        actions_.set_dip(on->get<bool>() ? bit : 0, bit);
        reply_accepted(res, {{"switch", *sw}, {"on", on->get<bool>()}});
    });
    http.Post("/api/console", [this](const httplib::Request &req, httplib::Response &res) {
        const auto body = json_body(req, res);
        if (!body)
            return;
        const auto line = line_field(*body, res);
        if (!line)
            return;
        // Unlike a key or a switch, a line has an answer, so the call runs to its end on this
        // server thread and its result picks between 409 and 202.
        if (!actions_.send_line(*line)) {
            reply_error(res, 409, "the program's standard input has ended");
            return;
        }
        reply_accepted(res, {{"line", *line}});
    });
}

} // namespace vboard::panel_web
