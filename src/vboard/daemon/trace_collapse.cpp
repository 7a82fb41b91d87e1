// Finding runs of repeated lines as they come, and writing each run once.
#include "trace_collapse.h"

#include <cstdio>

namespace vboard
{

std::string trace_line_start(std::uint64_t seq, BoardTime t)
{
    char buf[64];
    std::snprintf(
        buf, sizeof buf, "{\"seq\":%llu,\"t\":%llu.%06llu", static_cast<unsigned long long>(seq),
        static_cast<unsigned long long>(t / 1000000), static_cast<unsigned long long>(t % 1000000));
    return buf;
}

TraceCollapser::TraceCollapser(std::function<void(const std::string &)> write)
    : write_(std::move(write))
{
}

void TraceCollapser::add(TraceEntry entry)
{
    if (repeats_ == 0)
        return take(std::move(entry));
    const TraceEntry &expected = first_[next_.size()];
    if (entry.fields != expected.fields) {
        // The run ends here; what came of the next repetition, and this line, may start
        // something new.
        std::vector<TraceEntry> again = std::move(next_);
        end_run();
        for (auto &e : again)
            add(std::move(e));
        return add(std::move(entry));
    }
    next_.push_back(std::move(entry));
    if (next_.size() == first_.size()) {
        latest_ = std::move(next_);
        next_.clear();
        ++repeats_;
    }
}

void TraceCollapser::finish()
{
    std::vector<TraceEntry> rest = std::move(next_);
    if (repeats_ > 0)
        end_run();
    for (const auto &e : held_)
        write_plain(e);
    held_.clear();
    for (const auto &e : rest)
        write_plain(e);
}

// A line while no run goes on: held until it is known whether the last lines repeat.
void TraceCollapser::take(TraceEntry entry)
{
    held_.push_back(std::move(entry));
    start_run_at_end();
    if (repeats_ == 0 && held_.size() >= 2 * MAX_CYCLE) {
        write_plain(held_.front());
        held_.pop_front();
    }
}

// Starts a run when the held lines end in two equal cycles, the shortest first.
void TraceCollapser::start_run_at_end()
{
    const std::size_t n = held_.size();
    for (std::size_t k = 1; k <= MAX_CYCLE && 2 * k <= n; ++k) {
        bool equal = true;
        for (std::size_t i = 0; i < k && equal; ++i)
            equal = held_[n - 2 * k + i].fields == held_[n - k + i].fields;
        if (!equal)
            continue;
        for (std::size_t i = 0; i + 2 * k < n; ++i)
            write_plain(held_[i]);
        first_.assign(held_.end() - static_cast<std::ptrdiff_t>(2 * k),
                      held_.end() - static_cast<std::ptrdiff_t>(k));
        latest_.assign(held_.end() - static_cast<std::ptrdiff_t>(k), held_.end());
        held_.clear();
        repeats_ = 2;
        return;
    }
}

void TraceCollapser::end_run()
{
    const std::size_t cycle = first_.size();
    for (std::size_t i = 0; i < cycle; ++i) {
        std::string line = trace_line_start(first_[i].seq, first_[i].t) + first_[i].fields;
        line += ",\"repeat\":" + std::to_string(repeats_);
        line += ",\"last_seq\":" + std::to_string(latest_[i].seq);
        // "last_t" is the time of the last line's own start, in the same form as t.
        const std::string last = trace_line_start(latest_[i].seq, latest_[i].t);
        line += ",\"last_t\":" + last.substr(last.find(",\"t\":") + 5);
        if (cycle > 1)
            line += ",\"cycle\":" + std::to_string(cycle);
        write_(line + "}");
    }
    first_.clear();
    latest_.clear();
    next_.clear();
    repeats_ = 0;
}

void TraceCollapser::write_plain(const TraceEntry &e) const
{
    write_(trace_line_start(e.seq, e.t) + e.fields + "}");
}

} // namespace vboard
