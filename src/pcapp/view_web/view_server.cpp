// Routes of the live view: the page's assets, GET /api/boards, the latest frame of a board
// as PNG or raw bytes, and the event stream /api/events.
#include "view_server.h"

#include "pcapp_view_web_assets.h"

#include <nlohmann/json.hpp>

namespace pcapp::view_web
{

namespace
{

using tobrin::web::reply_error;

// A check that has not run yet gets null for "passed", so the page can tell it from a failed one
// (false). The caller adds "has_frame", because a view does not know about the pixels.
nlohmann::json to_json(const BoardView &v)
{
    nlohmann::json checks = nlohmann::json::array();
    for (const CheckView &c : v.checks)
        checks.push_back({{"name", c.name},
                          {"passed", c.passed ? nlohmann::json(*c.passed) : nlohmann::json()},
                          {"failures", c.failures}});
    return {{"board", v.board},     {"peer", v.peer},   {"state", v.state},
            {"outcome", v.outcome}, {"width", v.width}, {"height", v.height},
            {"frames", v.frames},   {"fps", v.fps},     {"latency_ms", v.latency_ms},
            {"checks", checks}};
}

} // namespace

ViewServer::ViewServer(unsigned boards)
    : page_(
          "boards", assets(), [this](std::uint64_t seen) { return changes_since(seen); }, EVENT_GAP)
{
    // The vector is filled once and never resized afterwards, so find() can read it from any
    // thread without a lock; only the contents of a Board need its mutex.
    for (unsigned i = 0; i < boards; ++i)
        boards_.push_back(std::make_unique<Board>());
    add_routes();
}

void ViewServer::require_owner_key(std::string key)
{
    page_.require_owner_key(std::move(key),
                            "Open the address that pcapp printed as it started (\"pcapp: live "
                            "view at http://HOST:PORT/?key=KEY\").");
}

int ViewServer::start(const std::string &host, int port)
{
    return page_.start(host, port);
}

void ViewServer::stop()
{
    page_.stop();
}

ViewServer::Board *ViewServer::find(unsigned board) const
{
    return board >= 1 && board <= boards_.size() ? boards_[board - 1].get() : nullptr;
}

// All changes to a board go through here. The version is raised and stored while the board's lock
// is held, which changes_since() relies on. Starting from version 1, the first change of the run
// stores 2 in its board, so a page that has seen 1 gets that board and no other.
template <class Change> void ViewServer::update(unsigned board, const Change &change)
{
    Board *b = find(board);
    if (!b)
        return;
    std::lock_guard lock(b->mutex);
    b->connected = true;
    change(*b);
    // Threads of different boards hold different locks here, so the counter itself has to be
    // atomic; each change still gets a number of its own.
    b->changed = ++version_;
}

void ViewServer::board_connected(unsigned board, const std::string &peer,
                                 std::vector<CheckView> checks)
{
    update(board, [&](Board &b) {
        // Starting from a fresh view drops the outcome, counts and size of an earlier connection
        // under the same number. Clearing the pixels makes has_frame false and the frame route
        // answer 404 until a picture comes.
        b.view = BoardView{};
        b.view.board = board;
        b.view.peer = peer;
        b.view.checks = std::move(checks);
        b.pixels.clear();
    });
}

void ViewServer::frame_received(const BoardView &view, std::span<const std::uint8_t> pixels)
{
    update(view.board, [&](Board &b) {
        // The whole view is replaced, checks included, so the caller must pass complete values
        // each time, not just those that changed. Its state is overwritten on the next line.
        b.view = view;
        b.view.state = "receiving";
        // Only a frame whose bytes match its size can be drawn; otherwise keep the last one.
        if (pixels.size() == std::size_t{view.width} * view.height && !pixels.empty())
            b.pixels.assign(pixels.begin(), pixels.end());
    });
}

void ViewServer::board_finished(unsigned board, const std::string &outcome)
{
    update(board, [&](Board &b) {
        // Only these three fields change, so the page keeps showing the last picture, counts and
        // checks of a finished board. The number is set too, as a view not yet filled in holds 0.
        b.view.board = board;
        b.view.state = "finished";
        b.view.outcome = outcome;
    });
}

// The locks are taken one board at a time, so the list is not a snapshot of a single moment. With
// seen at 5, a board last changed at 4 is left out and one changed at 7 is listed; boards that
// never connected are skipped even for 0.
nlohmann::json ViewServer::boards_json(std::uint64_t seen) const
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto &b : boards_) {
        std::lock_guard lock(b->mutex);
        if (!b->connected || b->changed <= seen)
            continue;
        nlohmann::json j = to_json(b->view);
        j["has_frame"] = !b->pixels.empty();
        list.push_back(std::move(j));
    }
    return {{"boards", list}};
}

// The version is read before the boards: a change counted in it is in its board by the time
// that board's lock is taken (both happen under that lock), so none is missed; one made
// meanwhile may come twice.
tobrin::web::EventChannel::Changes ViewServer::changes_since(std::uint64_t seen) const
{
    const std::uint64_t version = version_;
    // With nothing new the text is empty and the page's version stays as it is. A new page (0)
    // gets a full answer even before any board has connected, when the list is empty.
    if (seen != 0 && seen == version)
        return {{}, seen};
    // By default dump() throws on a string that is not valid UTF-8; the replace handler puts a
    // substitute character there instead, so one odd peer or outcome text cannot cost the page its
    // update.
    return {boards_json(seen).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
            version};
}

void ViewServer::add_routes()
{
    httplib::Server &http = page_.http();

    http.Get("/api/boards", [this](const httplib::Request &, httplib::Response &res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(
            boards_json(0).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
            "application/json");
    });
    // At most nine digits are matched, so the number is 999999999 at the most: stoul cannot throw
    // and the cast to unsigned loses nothing. A longer number does not match this route at all.
    http.Get(R"(/api/boards/(\d{1,9})/frame(\.png)?)", [this](const httplib::Request &req,
                                                              httplib::Response &res) {
        const unsigned id = static_cast<unsigned>(std::stoul(req.matches[1].str()));
        const bool png = req.matches[2].matched;
        std::vector<std::uint8_t> pixels;
        unsigned width = 0, height = 0;
        {
            const Board *b = find(id);
            // For a board out of range the lock is an empty one that owns no mutex, which lets the
            // test below handle both cases of 404.
            std::unique_lock lock = b ? std::unique_lock(b->mutex) : std::unique_lock<std::mutex>();
            if (!b || !b->connected) {
                reply_error(res, 404, "no board " + std::to_string(id));
                return;
            }
            if (b->pixels.empty()) {
                reply_error(res, 404, "board " + std::to_string(id) + " has sent no frame yet");
                return;
            }
            // The copy lets the lock go before the PNG is encoded, so a slow encoding does not
            // hold up the thread that delivers this board's next frame.
            pixels = b->pixels;
            width = b->view.width;
            height = b->view.height;
        }
        res.set_header("Cache-Control", "no-store");
        // Raw bytes carry no dimensions of their own, so the reader takes them from these headers.
        res.set_header("X-Frame-Width", std::to_string(width));
        res.set_header("X-Frame-Height", std::to_string(height));
        if (!png) {
            res.set_content(reinterpret_cast<const char *>(pixels.data()), pixels.size(),
                            "application/octet-stream");
            return;
        }
        tobrin::web::reply_grey_png(res, pixels, width, height, "the frame");
    });
}

} // namespace pcapp::view_web
