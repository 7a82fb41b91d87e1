// The replaced global operator new and delete of a program that counts allocations.
#include "allocation_count.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace
{

// Counts heap allocations on threads that ask for it. The operator new forms replaced here go
// through allocate, which adds one to a counter shared by all threads if the calling thread's own
// flag is set. Memory comes from the C allocator in both the plain and the aligned case, so the
// delete forms can all hand it to std::free.
std::atomic<std::uint64_t> allocations{0};
thread_local bool counting = false;

void *allocate(std::size_t n, std::size_t align)
{
    if (counting)
        allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc may give null for zero bytes, which would be taken for failure below.
    if (n == 0)
        n = 1;
    // aligned_alloc wants a multiple of align: 70 bytes at 64 become 128.
    void *p = align <= alignof(std::max_align_t)
                  ? std::malloc(n)
                  : std::aligned_alloc(align, (n + align - 1) / align * align);
    if (!p)
        throw std::bad_alloc();
    return p;
}

} // namespace

namespace vboardtest
{

void count_allocations_here(bool on)
{
    counting = on;
}

std::uint64_t counted_allocations()
{
    return allocations.load();
}

} // namespace vboardtest

void *operator new(std::size_t n)
{
    return allocate(n, 0);
}
void *operator new[](std::size_t n)
{
    return allocate(n, 0);
}
void *operator new(std::size_t n, std::align_val_t a)
{
    return allocate(n, static_cast<std::size_t>(a));
}
void *operator new[](std::size_t n, std::align_val_t a)
{
    return allocate(n, static_cast<std::size_t>(a));
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
