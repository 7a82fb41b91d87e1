// A count of the allocations made on chosen threads: the program's global operator new is
// replaced (allocation_count.cpp), and every allocation on a thread that counts adds one.
#pragma once

#include <cstdint>

namespace vboardtest
{

// From now on allocations on this thread count (or no longer, with false).
void count_allocations_here(bool on);
// Allocations counted so far, over all threads that count.
std::uint64_t counted_allocations();

} // namespace vboardtest
