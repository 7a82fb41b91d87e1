// The PC App's frame events, turned into board views.
#include "view_observer.h"

#include "frame_checks.h"

namespace pcapp::view_web
{
namespace
{

struct Check {
    bool selected;
    CheckBit bit;
    const char *name;
};

// The checks as the page names them, in the order it shows them.
std::array<Check, 3> page_checks(const CheckSelection &checks)
{
    return {{
        {checks.black, CHECK_BLACK, "not black"},
        {checks.frozen, CHECK_FROZEN, "not frozen"},
        {checks.contrast, CHECK_CONTRAST, "contrast"},
    }};
}

} // namespace

ViewObserver::ViewObserver(ViewServer &server, const CheckSelection &checks, unsigned boards)
    : server_(server), checks_(checks)
{
    for (unsigned i = 0; i < boards; ++i)
        boards_.push_back(std::make_unique<Board>());
}

ViewObserver::Board *ViewObserver::find(unsigned board)
{
    return board >= 1 && board <= boards_.size() ? boards_[board - 1].get() : nullptr;
}

void ViewObserver::board_connected(unsigned board, const std::string &peer)
{
    if (Board *b = find(board)) {
        std::lock_guard lock(b->mutex);
        b->failures = {};
        b->last_frame = b->last_picture = {};
    }
    // Until its first frame, a board's checks have not run; a board that sends none keeps
    // them so.
    std::vector<CheckView> checks;
    for (const Check &c : page_checks(checks_))
        if (c.selected)
            checks.push_back({c.name, std::nullopt, 0});
    server_.board_connected(board, peer, std::move(checks));
}

void ViewObserver::frame_received(const FrameEvent &event)
{
    Board *b = find(event.board);
    if (!event.frame || !b)
        return;
    const FrameResult &f = *event.frame;
    BoardView v;
    v.board = event.board;
    v.peer = event.peer ? *event.peer : std::string();
    v.width = f.size.width;
    v.height = f.size.height;
    v.frames = event.frames_total;
    v.fps = event.fps;
    v.latency_ms = f.latency_ms;

    const auto all = page_checks(checks_);
    bool picture = false;
    {
        std::lock_guard lock(b->mutex);
        for (std::size_t i = 0; i < std::size(all); ++i) {
            if (!all[i].selected)
                continue;
            const bool passed = (f.failed & all[i].bit) == 0;
            if (!passed)
                ++b->failures[i];
            v.checks.push_back({all[i].name, passed, b->failures[i]});
        }
        picture = take_picture(*b, std::chrono::steady_clock::now());
    }
    server_.frame_received(v, picture ? event.pixels : std::span<const std::uint8_t>());
}

// Every frame of a board that streams slowly; of a fast one, a frame every PICTURE_GAP. A
// fast stream that stops short may leave the page a picture up to PICTURE_GAP older than its
// last frame.
bool ViewObserver::take_picture(Board &b, std::chrono::steady_clock::time_point now)
{
    constexpr auto PICTURE_GAP = std::chrono::milliseconds(100);
    constexpr auto SLOW = std::chrono::milliseconds(40); // between frames: under 25 a second
    const bool slow = now - b.last_frame >= SLOW;
    b.last_frame = now;
    if (!slow && now - b.last_picture < PICTURE_GAP)
        return false;
    b.last_picture = now;
    return true;
}

void ViewObserver::board_finished(const BoardRecord &record)
{
    server_.board_finished(record.board, outcome_text(record));
}

std::string outcome_text(const BoardRecord &record)
{
    switch (record.outcome) {
    case BoardOutcome::completed:
        return record.interrupted ? "interrupted" : "completed";
    case BoardOutcome::protocol:
    case BoardOutcome::timeout:
    case BoardOutcome::vanished:
    case BoardOutcome::output:
        break;
    }
    return record.error.empty() ? "failed" : record.error;
}

} // namespace pcapp::view_web
