// A promise of the code under test found broken: said on stderr with the target's name, and
// the run ends as a crash, so that the fuzzer keeps the input.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace fuzz
{

[[noreturn]] inline void fault(const char *what)
{
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
    std::abort();
}

} // namespace fuzz
