// What pcapp learns about one board during a run: its frames, their checks and latencies,
// and how the connection ended.
#pragma once

#include "options.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace pcapp
{

// How a board's run ended; each outcome maps to one exit status.
enum class BoardOutcome {
    completed, // every frame asked for arrived, or the run was interrupted between frames
    protocol,  // bytes before being asked, too many bytes
    timeout,   // too few bytes before the frame deadline (also: never answered)
    vanished,  // the connection closed or failed before the run was over
    output,    // a frame could not be saved
};

struct FrameResult {
    uint64_t number = 0; // 1, 2, 3 ... over the whole connection
    FrameSize size;
    double latency_ms = 0; // capture request sent to last byte received
    uint8_t failed = 0;    // CheckBit bits
    uint8_t min = 0, max = 0;
    float stddev = 0;
};

struct BoardRecord {
    unsigned board = 0; // 1, 2, 3 ... in the order the boards connected
    std::string peer;   // "ADDR:PORT" of the board
    std::string folder; // where its frames went; empty without --out
    uint64_t bytes = 0; // frame bytes received in whole frames
    std::vector<FrameResult> frames;
    std::chrono::steady_clock::time_point first_request{};
    std::chrono::steady_clock::time_point last_frame{};
    BoardOutcome outcome = BoardOutcome::completed;
    std::string error; // the sentence printed when the outcome is not completed
    bool interrupted = false;

    uint64_t failed_black = 0, failed_frozen = 0, failed_contrast = 0;

    bool checks_passed() const { return failed_black + failed_frozen + failed_contrast == 0; }
    double seconds() const
    {
        return frames.empty() ? 0.0
                              : std::chrono::duration<double>(last_frame - first_request).count();
    }
    double fps() const
    {
        double s = seconds();
        return s > 0 ? static_cast<double>(frames.size()) / s : 0.0;
    }
};

} // namespace pcapp
