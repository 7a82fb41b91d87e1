// The memory file: made, mapped and sealed once, at the board's start.
#include "bus_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace vboard
{

namespace
{

// Seals that keep the file's size; with F_SEAL_FUTURE_WRITE (Linux 5.1) nobody but the
// board's mapping, made before, can write either. Without it a program could spoil the
// frames it reads itself, no more.
bool seal(int fd)
{
    constexpr int SIZE_SEALS = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
    return fcntl(fd, F_ADD_SEALS, SIZE_SEALS | F_SEAL_FUTURE_WRITE) == 0 ||
           fcntl(fd, F_ADD_SEALS, SIZE_SEALS) == 0;
}

} // namespace

BusMemory::BusMemory(std::size_t size)
{
    if (size == 0)
        return;
    tobrin::base::UniqueFd fd(memfd_create("vboard-bus", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd || ftruncate(fd.get(), static_cast<off_t>(size)) != 0)
        return;
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (p == MAP_FAILED)
        return;
    if (!seal(fd.get())) {
        munmap(p, size);
        return;
    }
    fd_ = std::move(fd);
    bytes_ = {static_cast<std::uint8_t *>(p), size};
}

BusMemory::~BusMemory()
{
    if (!bytes_.empty())
        munmap(bytes_.data(), bytes_.size());
}

bool BusMemory::holds(std::span<const std::uint8_t> data) const
{
    if (bytes_.empty() || data.empty())
        return false;
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes_.data());
    const auto at = reinterpret_cast<std::uintptr_t>(data.data());
    return at >= begin && at - begin <= bytes_.size() &&
           data.size() <= bytes_.size() - (at - begin);
}

std::uint64_t BusMemory::offset_of(std::span<const std::uint8_t> data) const
{
    return reinterpret_cast<std::uintptr_t>(data.data()) -
           reinterpret_cast<std::uintptr_t>(bytes_.data());
}

} // namespace vboard
