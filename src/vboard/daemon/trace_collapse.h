// Runs of repeated operations in the trace as one line each. A program that polls writes the
// same lines over and over: the same operation with the same result, alone (a key poll that
// finds no key) or as a short cycle of operations (a camera status poll, a key poll, a sleep).
// A run of N repetitions is written once: one line per operation of the cycle, each with
// "repeat": N, the seq and t of its first time and "last_seq" and "last_t" of its last, and
// "cycle": K when K operations repeat together (none for a single operation). A line that does
// not repeat is written as it came.
#pragma once

#include "models/device_model.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace vboard
{

// One trace line: its place, and its fields after "t" without the closing brace, which are
// what make two operations the same.
struct TraceEntry {
    std::uint64_t seq = 0;
    BoardTime t = 0;
    std::string fields;
};

class TraceCollapser
{
  public:
    // The longest cycle looked for: longer ones are written line by line.
    static constexpr std::size_t MAX_CYCLE = 8;

    // write: one whole line, without its line end.
    explicit TraceCollapser(std::function<void(const std::string &)> write);

    // Takes the next line; lines are written once it is known whether they repeat.
    void add(TraceEntry entry);
    // Writes everything held (the end of the trace).
    void finish();

  private:
    void take(TraceEntry entry);
    void start_run_at_end();
    void end_run();
    void write_plain(const TraceEntry &e) const;

    std::function<void(const std::string &)> write_;
    std::deque<TraceEntry> held_; // not yet written, no run going on
    // The run going on: its first and latest whole repetition, and the next one so far.
    std::vector<TraceEntry> first_;
    std::vector<TraceEntry> latest_;
    std::vector<TraceEntry> next_;
    std::uint64_t repeats_ = 0;
};

// The start of a trace line: {"seq":N,"t":SECONDS with six decimals.
std::string trace_line_start(std::uint64_t seq, BoardTime t);

} // namespace vboard
