// What pcapp learns about one board during a run: counts of its frames and their checks, its
// latencies, and how the connection ended. Its size does not grow with the number of frames:
// the per-frame results go to the report as they come.
#pragma once

#include "frame_checks.h"
#include "latency_stats.h"
#include "options.h"

#include <chrono>
#include <cstdint>
#include <string>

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
    unsigned board = 0;  // 1, 2, 3 ... in the order the boards connected
    std::string peer;    // "ADDR:PORT" of the board
    std::string folder;  // where its frames went; empty without --out
    uint64_t bytes = 0;  // frame bytes received in whole frames
    uint64_t frames = 0; // whole frames received
    LatencyHistogram latency;
    std::chrono::steady_clock::time_point first_request{};
    std::chrono::steady_clock::time_point last_frame{};
    BoardOutcome outcome = BoardOutcome::completed;
    std::string error; // the sentence printed when the outcome is not completed
    bool interrupted = false;

    uint64_t failed_black = 0, failed_frozen = 0, failed_contrast = 0;
    // The first frame that failed each check; 0: none did.
    uint64_t first_black = 0, first_frozen = 0, first_contrast = 0;

    // Counts one whole frame and its result.
    void add_frame(const FrameResult &frame)
    {
        ++frames;
        bytes += frame.size.bytes();
        latency.add(frame.latency_ms);
        count_failure(frame, CHECK_BLACK, failed_black, first_black);
        count_failure(frame, CHECK_FROZEN, failed_frozen, first_frozen);
        count_failure(frame, CHECK_CONTRAST, failed_contrast, first_contrast);
    }

    bool checks_passed() const { return failed_black + failed_frozen + failed_contrast == 0; }
    double seconds() const
    {
        return frames == 0 ? 0.0
                           : std::chrono::duration<double>(last_frame - first_request).count();
    }
    double fps() const
    {
        double s = seconds();
        return s > 0 ? static_cast<double>(frames) / s : 0.0;
    }

  private:
    static void count_failure(const FrameResult &frame, CheckBit bit, uint64_t &failed,
                              uint64_t &first)
    {
        if ((frame.failed & bit) == 0)
            return;
        if (failed++ == 0)
            first = frame.number;
    }
};

} // namespace pcapp
