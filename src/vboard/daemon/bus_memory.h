// The bus's memory file: a memfd the board writes (the camera makes its frames in it) and
// its programs read what they are handed from (the shim's pread), so that a frame does not
// travel through the socket. Sealed against any change of size, so that no program can make
// the board's own mapping fault, and, where the system can, against writes by anyone but the
// board.
#pragma once

#include "base/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace vboard
{

class BusMemory
{
  public:
    // size bytes of memory file; an empty one (none) when size is 0 or the system gives none.
    explicit BusMemory(std::size_t size);
    ~BusMemory();
    BusMemory(const BusMemory &) = delete;
    BusMemory &operator=(const BusMemory &) = delete;

    bool valid() const { return !bytes_.empty(); }
    std::span<std::uint8_t> bytes() const { return bytes_; }
    // The descriptor a program is given at open.
    int fd() const { return fd_.get(); }
    // True when all of data lies in the memory file.
    bool holds(std::span<const std::uint8_t> data) const;
    // Where data (which holds() is true for) begins in the file.
    std::uint64_t offset_of(std::span<const std::uint8_t> data) const;

  private:
    tobrin::base::UniqueFd fd_;
    std::span<std::uint8_t> bytes_;
};

} // namespace vboard
