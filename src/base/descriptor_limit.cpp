// setrlimit(RLIMIT_NOFILE) up at start, back down for a child.
#include "base/descriptor_limit.h"

#include <cerrno>
#include <sys/resource.h>

namespace tobrin::base
{
namespace
{

// The soft limit as the program was started with it; RLIM_INFINITY until it is known.
rlim_t started_soft = RLIM_INFINITY;
bool raised = false;

} // namespace

unsigned long raise_descriptor_limit()
{
    struct rlimit limit {
    };
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (!raised) {
        started_soft = limit.rlim_cur;
        raised = true;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        struct rlimit wanted = limit;
        wanted.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &wanted) == 0)
            limit = wanted;
    }
    return static_cast<unsigned long>(limit.rlim_cur);
}

void restore_descriptor_limit()
{
    if (!raised)
        return;
    struct rlimit limit {
    };
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == started_soft)
        return;
    limit.rlim_cur = started_soft;
    (void)setrlimit(RLIMIT_NOFILE, &limit);
}

bool is_descriptor_shortage(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace tobrin::base
