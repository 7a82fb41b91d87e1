// The PC App (pcapp) run beside a scenario: started with the scenario's [pc] options, its
// messages kept in a folder of its own, its verdict read from its report when it ends.
#pragma once

#include "base/result.h"
#include "base/unique_fd.h"
#include "scenario.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vboard::scenario
{

class PcApp
{
  public:
    // Starts pcapp (program: its path) with args and waits until it listens. folder gets
    // its report and messages. The sentence of a failure is pcapp's own message when it
    // refused its options.
    static tobrin::base::Result<std::unique_ptr<PcApp>> start(const std::string &program,
                                                              const std::vector<std::string> &args,
                                                              const std::string &folder);
    ~PcApp();
    PcApp(const PcApp &) = delete;
    PcApp &operator=(const PcApp &) = delete;

    // ADDR:PORT where pcapp listens, as it says (its port when it was given port 0).
    const std::string &address() const { return address_; }
    // True once pcapp has ended; its verdict is then known.
    bool ended();
    // pcapp's result ("passed", "a frame check failed", ...), once it has ended.
    std::optional<std::string> verdict() const { return verdict_; }
    // pcapp's own sentence of why its run did not pass, once it has ended: the first failure
    // of the first board that failed ("board 1: sent more than the 19200 bytes of frame 1
    // ..."), else its last message; empty when it passed or said nothing more.
    const std::string &reason() const { return reason_; }
    // Its report and messages, those that exist.
    std::vector<std::string> files() const;
    const std::string &folder() const { return folder_; }
    // Ends a pcapp that still runs (SIGTERM, then SIGKILL).
    void stop();

  private:
    PcApp() = default;
    // Takes the address from pcapp's line "pcapp: listening on ADDR:PORT", once it is whole.
    bool read_address(const std::string &messages);
    void read_verdict(int status);

    pid_t pid_ = -1;
    tobrin::base::UniqueFd pidfd_; // readable once pcapp has ended
    std::string folder_;
    std::string address_;
    std::optional<std::string> verdict_;
    std::string reason_;
};

// A PC App run's own folder, pc-RUN in `folder` (a symlink or another user's folder planted at
// its name is refused, not written through), and pcapp's arguments that send its report, and
// its frames when the run keeps its files, there.
struct PcRunFiles {
    std::string folder;
    std::vector<std::string> args;
};
tobrin::base::Result<PcRunFiles> prepare_pc_run(const std::string &folder, int run,
                                                const std::vector<std::string> &pc_args,
                                                const Scenario &scenario, bool keep_files);

// A PC App's run that has just ended is for the next pc check of the test under way, if it
// has one; another run is wanted only for a check after that one.
bool another_pc_run_wanted(const Scenario &scenario, std::size_t test_at, std::size_t step_at);

} // namespace vboard::scenario
