// The JSON report, written as the run goes: each frame's result is appended the moment it is
// judged, the summary at the end, so that nothing of the report is kept in memory.
#pragma once

#include "base/result.h"
#include "base/unique_fd.h"
#include "frame_observer.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace pcapp
{

// One frame's line of the report's "frame_results".
std::string frame_record_json(unsigned board, const FrameResult &frame);

class ReportStream : public FrameObserver
{
  public:
    ReportStream() = default;
    ~ReportStream() override;
    ReportStream(const ReportStream &) = delete;
    ReportStream &operator=(const ReportStream &) = delete;

    // Creates or truncates the report and writes its opening.
    tobrin::base::Result<void> open(const std::string &path);

    void board_connected(unsigned, const std::string &) override {}
    void frame_received(const FrameEvent &event) override;
    void board_finished(const BoardRecord &) override {}

    // Appends the summary (its members follow "frame_results") and closes the report. 0, or
    // -errno of the first write that failed.
    int finish(const nlohmann::ordered_json &summary);

  private:
    int flush_locked();

    std::mutex mutex_;
    tobrin::base::UniqueFd fd_;
    std::string pending_; // written out once it holds about BUFFER_BYTES
    uint64_t records_ = 0;
    int error_ = 0;
};

} // namespace pcapp
