// Files written whole or not at all. The bytes go to a new temporary file in the target's
// folder, created so that no symlink is followed and no existing file is reused
// (O_CREAT|O_EXCL|O_NOFOLLOW), and the temporary is renamed over the target once complete.
// A symlink planted at the target is replaced, never followed; a program that dies part-way
// leaves at most a temporary ".PID.N.tmp" beside it, never part of a file under NAME.
#pragma once

#include "base/unique_fd.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tobrin::base
{

class ReplacementFile
{
  public:
    ReplacementFile() = default;
    // Removes a temporary that was not committed.
    ~ReplacementFile();
    ReplacementFile(ReplacementFile &&other) noexcept = default;
    ReplacementFile &operator=(ReplacementFile &&other) noexcept;
    ReplacementFile(const ReplacementFile &) = delete;
    ReplacementFile &operator=(const ReplacementFile &) = delete;

    // Creates the temporary for path, in path's folder. 0, or -errno.
    int open(const std::string &path);
    bool is_open() const { return fd_.valid(); }
    // Appends all of bytes to the temporary. 0, or -errno.
    int write_all(std::span<const std::uint8_t> bytes);
    int write_all(std::string_view text);
    // The temporary's descriptor, for a library that writes through one (libsndfile).
    int descriptor() const { return fd_.get(); }
    // Appends head, then body, in one system call when the system takes them whole (a
    // header and its data, say). 0, or -errno.
    int write_all(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body);
    // Closes the temporary and renames it to the path. 0, or -errno (the temporary is gone
    // either way).
    int commit();
    // Renames the temporary to the path at once and hands its descriptor over, for a file
    // that is written while others read it (a trace): what was at the path, a symlink too,
    // is replaced, never followed or truncated. The descriptor, or -errno (the temporary is
    // gone).
    int commit_open();
    // Closes and removes the temporary.
    void discard();

  private:
    std::string path_;
    std::string temp_path_;
    UniqueFd fd_;
};

// Whether a file can be written at path later in the run, checked before the run starts:
// path is not a folder, an existing file there is writable, and its folder takes a new file
// (a temporary is made and removed). 0, or -errno.
int check_writable(const std::string &path);

// Writes the whole file at once, as above. 0, or -errno.
int replace_file(const std::string &path, std::span<const std::uint8_t> bytes);

} // namespace tobrin::base
