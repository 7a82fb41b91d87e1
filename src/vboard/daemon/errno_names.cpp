// Symbolic errno names, from the C library's own table.
#include "errno_names.h"

#include <cstdio>
#include <cstring>
#include <string.h>

namespace vboard
{

namespace
{
// Upper end of the search in errno_from_name, which asks the C library for the name of each number
// from 1 up; a name with a higher value is unknown.
constexpr int LARGEST_ERRNO = 200;
}

std::string errno_name(int err)
{
    const char *name = err > 0 ? strerrorname_np(err) : nullptr;
    if (name)
        return name;
    // Zero, a negative value or an unnamed number keeps its digits: -5 gives "E-5".
    char buf[24];
    std::snprintf(buf, sizeof buf, "E%d", err);
    return buf;
}

std::optional<int> errno_from_name(std::string_view name)
{
    for (int err = 1; err <= LARGEST_ERRNO; ++err) {
        const char *candidate = strerrorname_np(err);
        if (candidate && name == candidate)
            return err;
    }
    return std::nullopt;
}

} // namespace vboard
