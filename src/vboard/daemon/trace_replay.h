// A recorded trace (the virtual board's, or a real board's through vboard mirror) as the
// answers to a program's device operations (vboard run --replay): each operation must be the
// one recorded next (device, operation, request and what the device reads of its arguments:
// the bytes written, the counts, the sleep); its answer is the recorded one.
#pragma once

#include "base/result.h"
#include "board.h"

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vboard
{

// The exit status of a run that left its recording.
inline constexpr int REPLAY_DIVERGED_STATUS = 3;

class TraceReplay final : public ReplaySource
{
  public:
    // Reads the trace file. Errors say what is wrong and where ("line 3: not a JSON object");
    // reads without their bytes are refused, naming the options that record them.
    static tobrin::base::Result<std::shared_ptr<TraceReplay>> load(const std::string &path);

    std::optional<Answer> answer(const TraceLine &asked) override;

    // Told once, with the report, when the program leaves the recording.
    void on_divergence(std::function<void(const std::string &)> f)
    {
        on_divergence_ = std::move(f);
    }
    bool diverged() const { return diverged_; }
    // The report when the program ended before the recording did; empty when it went through.
    std::string unfinished() const;

  private:
    struct Recorded {
        nlohmann::json asked; // the fields that must match, and the request's name
        Answer answer;
    };
    static tobrin::base::Result<Recorded> recorded(const nlohmann::json &line, std::size_t number);
    void diverge(const std::string &recorded, const nlohmann::json &did);

    std::vector<Recorded> ops_;
    std::size_t next_ = 0;
    bool diverged_ = false;
    std::function<void(const std::string &)> on_divergence_;
};

} // namespace vboard
