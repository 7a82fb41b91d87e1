// Files written whole or not at all, the one way the host tools write an output. The bytes go
// to a new temporary file in the target's folder, created so that no symlink is followed and
// no existing file is reused (O_CREAT|O_EXCL|O_NOFOLLOW, a random part in its name), and the
// temporary is renamed over the target once complete. A symlink planted at the target is
// replaced, never followed; a program that dies part-way leaves at most a temporary
// ".PID.RANDOM.tmp" beside it, never part of a file under NAME. Where nothing is at the path
// and the file system has them, the temporary is an unnamed file (O_TMPFILE) linked at the
// path once whole instead (a create and a link cost less than a create and a rename), and a
// program that dies part-way leaves nothing.
//
// Only a regular file (or nothing) at the path is replaced so. A character device, a FIFO or
// a socket there is written as it is, nothing renamed or unlinked (so "/dev/stdout" works):
// opened without blocking, a FIFO that no process reads is an error (-ENXIO), never a wait.
// A symlink leads to one of those only when it is the user's own or root's (as /dev/stdout
// is); one that another user planted is replaced like any file.
#pragma once

#include "base/result.h"
#include "base/unique_fd.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tobrin::base
{

// A folder that a program writes files in, opened once: its files are made relative to the
// descriptor (openat, renameat), so that the folder cannot be swapped for another under them.
struct OutputFolder {
    UniqueFd fd;
    std::string path; // as given, for messages and the files' paths
    std::string file(const std::string &name) const { return path + "/" + name; }
};

// The folder at path, made with its parents when absent (path is the user's: a symlink to a
// folder is taken). A sentence naming path when it is not a folder or cannot be made.
Result<OutputFolder> open_output_folder(const std::string &path);

// The folder `name` in parent, made when absent, for the program's own files: one that exists
// as a symlink, or that belongs to another user, is refused with a sentence naming it.
Result<OutputFolder> make_own_folder(const OutputFolder &parent, const std::string &name);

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

    // Creates the temporary for path, in path's folder (or opens what is there as it is, see
    // above). 0, or -errno.
    int open(const std::string &path);
    // The same for the file `name` of folder.
    int open(const OutputFolder &folder, const std::string &name);
    bool is_open() const { return fd_.valid(); }
    // Whether the path is written as it is (a device, FIFO or socket), not replaced.
    bool in_place() const { return is_open() && temp_name_.empty() && !unnamed_; }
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
    // that is written while others read it (a trace, a report): what was at the path, a
    // symlink too, is replaced, never followed or truncated. The descriptor, or -errno (the
    // temporary is gone).
    int commit_open();
    // Closes and removes the temporary.
    void discard();

  private:
    int open_named();
    int open_as_it_is(bool follow);
    int make_temporary(bool nothing_there);
    int link_unnamed();

    UniqueFd folder_;
    std::string folder_path_;
    std::string name_;
    std::string temp_name_; // empty when the path is written as it is, or unnamed
    // The temporary has no name (O_TMPFILE): it is linked at the path once whole, and a
    // program that dies before leaves nothing at all.
    bool unnamed_ = false;
    UniqueFd fd_;
};

// Whether a file can be written at path later in the run, checked before the run starts:
// path is not a folder, an existing file there is writable, and its folder takes a new file
// (a temporary is made and removed); a FIFO has a reader (it is held open until its file is
// written, so that the reader sees no end in between). 0, or -errno.
int check_writable(const std::string &path);

// Opens an output that is read while it is written (a log, a trace, a report): a new file put
// in place at once (commit_open), or the device, FIFO or socket there as it is. The
// descriptor, or -errno.
int open_output_in_place(const std::string &path);

// Writes the whole file at once, as above. 0, or -errno.
int replace_file(const std::string &path, std::span<const std::uint8_t> bytes);
int replace_file(const OutputFolder &folder, const std::string &name,
                 std::span<const std::uint8_t> bytes);

// What an error of the writer above means, for a message: strerror's text, but "no process
// reads the FIFO" for -ENXIO and "not a file, FIFO, socket or character device" for -ENOTSUP.
std::string output_error_text(int err);

} // namespace tobrin::base
