// The PC App's frame events, turned into board views.
#include "view_observer.h"

#include "frame_checks.h"

namespace pcapp::view_web
{

ViewObserver::ViewObserver(ViewServer &server, const CheckSelection &checks)
    : server_(server), checks_(checks)
{
}

void ViewObserver::board_connected(unsigned board, const std::string &peer)
{
    {
        std::lock_guard lock(mutex_);
        failures_[board] = {};
    }
    server_.board_connected(board, peer);
}

void ViewObserver::frame_received(const FrameEvent &event)
{
    if (!event.frame)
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

    struct Check {
        bool selected;
        CheckBit bit;
        const char *name;
    };
    const Check all[] = {
        {checks_.black, CHECK_BLACK, "not black"},
        {checks_.frozen, CHECK_FROZEN, "not frozen"},
        {checks_.contrast, CHECK_CONTRAST, "contrast"},
    };
    {
        std::lock_guard lock(mutex_);
        auto &counts = failures_[event.board];
        for (std::size_t i = 0; i < std::size(all); ++i) {
            if (!all[i].selected)
                continue;
            const bool passed = (f.failed & all[i].bit) == 0;
            if (!passed)
                ++counts[i];
            v.checks.push_back({all[i].name, passed, counts[i]});
        }
    }
    server_.frame_received(v, event.pixels);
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
