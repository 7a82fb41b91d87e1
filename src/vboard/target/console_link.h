// The board's console as a pair of descriptors: a serial line set raw, 8N1 at its baud rate;
// a console server's raw TCP port; or a program (ssh, telnet, a terminal program) whose
// standard input and output are the console.
#pragma once

#include "base/result.h"
#include "base/unique_fd.h"
#include "target_spec.h"

#include <memory>
#include <string>
#include <sys/types.h>

namespace vboard::target
{

class ConsoleLink
{
  public:
    // Opens the console of a real target (not the virtual one); a TCP connection is given
    // up after connect_seconds. The errors name the target.
    static tobrin::base::Result<std::unique_ptr<ConsoleLink>> open(const TargetSpec &target,
                                                                   double connect_seconds = 10);
    // Closes the console; a program behind it is asked to end (its input closed, then
    // SIGTERM, then SIGKILL) and reaped.
    ~ConsoleLink();
    ConsoleLink(const ConsoleLink &) = delete;
    ConsoleLink &operator=(const ConsoleLink &) = delete;

    // Reads what the board has sent, waiting up to ms for it: the bytes (empty when none came
    // in time), or an error once the console is closed or failed.
    tobrin::base::Result<std::string> read(int ms);
    // Writes all of text to the board.
    tobrin::base::Result<void> write(const std::string &text);

  private:
    ConsoleLink() = default;
    void end_program();

    tobrin::base::UniqueFd in_;  // from the board
    tobrin::base::UniqueFd out_; // to the board; invalid: in_ is both ways
    pid_t program_ = -1;         // command: the program behind the console
    std::string name_;           // the target, for messages
};

} // namespace vboard::target
