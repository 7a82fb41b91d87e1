// The limit on open descriptors of a program that serves many connections: the soft limit
// raised to the hard one at start, handed back to a child program, and the accept errors
// that mean "no descriptor free now" (a server waits for one instead of trying again at once).
#pragma once

namespace tobrin::base
{

// Raises the soft RLIMIT_NOFILE to the hard limit and remembers the soft limit it had.
// Returns the limit now in force (0 when it cannot be read).
unsigned long raise_descriptor_limit();

// Gives the soft limit back as it was before raise_descriptor_limit(), for a program that
// this one starts (in the child between fork and exec: async-signal-safe).
void restore_descriptor_limit();

// An error of accept(2) that a later accept may not see: out of descriptors (EMFILE,
// ENFILE) or of memory (ENOBUFS, ENOMEM). The connection waits in the listen backlog.
bool is_descriptor_shortage(int error);

} // namespace tobrin::base
