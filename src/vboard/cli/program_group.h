// The program's process group: the program and everything it starts run in a group of their
// own, so that every stop of the board reaches all of them. A watchdog process outside both
// groups ends the program's group when vboard goes without releasing it (killed), and on a
// terminal the group is given the foreground while it runs, as a shell gives it to a job.
#pragma once

#include "base/result.h"

#include <sys/types.h>

namespace vboard
{

// A forked process that waits for vboard's end, and kills the program's group with SIGKILL
// when vboard ends without releasing it (vboard was killed): the system tells it, as the
// parent-death signal.
class GroupWatchdog
{
  public:
    GroupWatchdog() = default;
    ~GroupWatchdog();
    GroupWatchdog(GroupWatchdog &&other) noexcept;
    GroupWatchdog &operator=(GroupWatchdog &&other) noexcept;
    GroupWatchdog(const GroupWatchdog &) = delete;
    GroupWatchdog &operator=(const GroupWatchdog &) = delete;

    // Forks the watchdog of group; the sentence says why not.
    static tobrin::base::Result<GroupWatchdog> start(pid_t group);
    // vboard ends tidily: the watchdog leaves without killing anything and is reaped.
    void release();
    // The watchdog's process id (-1 when none runs), and a note that it was reaped.
    pid_t pid() const { return pid_; }
    void reaped() { pid_ = -1; }

  private:
    explicit GroupWatchdog(pid_t pid) : pid_(pid) {}

    pid_t pid_ = -1;
};

// The controlling terminal among standard input, output and error, or -1.
int controlling_terminal();
// True when the terminal's foreground process group is group.
bool terminal_foreground_is(int terminal, pid_t group);
// Makes group the terminal's foreground process group (allowed from the background too).
void terminal_give(int terminal, pid_t group);

// True while any process of the group lives.
bool group_alive(pid_t group);

} // namespace vboard
