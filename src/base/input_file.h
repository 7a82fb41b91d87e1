// Files the host tools read (pictures, sounds, scenarios): checked with fstat before a byte is
// read, so that a FIFO, a device or a folder is refused at once for what it is, and a file
// too large is refused by its size, never by reading it. Opened without blocking: a FIFO
// with no writer does not hold the program.
#pragma once

#include "base/result.h"
#include "base/unique_fd.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tobrin::base
{

// The regular file at path, open for reading, at most max_bytes long. The sentence (without
// the path) says why not: "cannot open the file: REASON", "not a regular file (a FIFO)",
// "the file is larger than N bytes".
Result<UniqueFd> open_input_file(const std::string &path, std::uint64_t max_bytes);

// The whole of such a file.
Result<std::vector<std::uint8_t>> read_input_file(const std::string &path, std::uint64_t max_bytes);

} // namespace tobrin::base
