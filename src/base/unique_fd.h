// File descriptors: an owning type that closes its descriptor on every path, and the
// close-on-exec flag for descriptors that a library opened without it.
#pragma once

namespace tobrin::base
{

class UniqueFd
{
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept;
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    // Gives the descriptor up without closing it (to fdopen, for one).
    int release();
    // Closes the descriptor held, if any, and holds fd instead.
    void reset(int fd = -1);
    // Closes now, for a writer that must know: 0, or -errno (the descriptor is gone either
    // way, as with close(2)).
    int close();

  private:
    int fd_ = -1;
};

// Sets FD_CLOEXEC on fd, so that the board's program does not inherit it.
void set_close_on_exec(int fd);

} // namespace tobrin::base
