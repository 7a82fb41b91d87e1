// A real board's mirror watched for a scenario (vboard test --target ... --mirror): the
// listener and the decoding on a thread of their own, the panel's state and the trace lines
// read from the test's thread.
#pragma once

#include "base/host_port.h"
#include "base/result.h"
#include "panel_state.h"

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vboard::mirror
{

class MirrorWatch
{
  public:
    // Listens on at (text: as given, for the error) and writes the trace to trace_path.
    static tobrin::base::Result<std::unique_ptr<MirrorWatch>>
    start(const tobrin::base::HostPort &at, const std::string &text, const std::string &trace_path);
    ~MirrorWatch();
    MirrorWatch(const MirrorWatch &) = delete;
    MirrorWatch &operator=(const MirrorWatch &) = delete;

    // The panel as the mirror shows it now.
    panel_web::FrontPanelState state() const;
    // Every trace line the mirror has written so far, in order.
    const std::vector<nlohmann::json> &lines();

  private:
    struct Loop;
    MirrorWatch() = default;

    std::unique_ptr<Loop> loop_;
    mutable std::mutex mutex_;
    panel_web::FrontPanelState state_;
    std::string trace_path_;
    std::size_t read_to_ = 0; // bytes of the trace file read into lines_
    std::string partial_;
    std::vector<nlohmann::json> lines_;
};

} // namespace vboard::mirror
