// The reference for what the bus costs: vboard's own board and device models, inside the
// program (LD_PRELOAD), answering open, ioctl, read, write, close and usleep on the three
// device nodes with plain function calls, and every other call through the C library; a
// TCP connect to the PC App's port goes where the board says, as with the shim.
// Benchmarks only: no socket, no pointer checks, one thread.
//
//   VBOARD_INPROCESS_FPS      the camera's frames a second (default 30; 0 as --camera-fps 0)
//   VBOARD_INPROCESS_SOURCE   a camera pattern or image file (default the moving pattern)
//   VBOARD_INPROCESS_PC       ADDR:PORT of the board's PC App (as vboard run --pc)
#include "board.h"
#include "tobrin/camera.h"
#include "tobrin/devices.h"
#include "tobrin/ioctl_code.h"

#include <asio.hpp>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#define INPROCESS_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

template <class F> F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// A request's answer, copied into the program's buffer as a driver copies it out.
class Answer final : public vboard::ReplySink
{
  public:
    Answer(void *out, std::size_t cap) : out_(static_cast<std::uint8_t *>(out)), cap_(cap) {}
    void reply(std::int32_t ret, std::span<const std::uint8_t> data) override
    {
        ret_ = ret;
        if (out_ && !data.empty())
            std::memcpy(out_, data.data(), std::min(cap_, data.size()));
        done_ = true;
    }
    bool done() const { return done_; }
    std::int32_t ret() const { return ret_; }

  private:
    std::uint8_t *out_;
    std::size_t cap_;
    std::int32_t ret_ = 0;
    bool done_ = false;
};

vboard::BoardConfig config_from_environment()
{
    vboard::BoardConfig config;
    config.camera.hash_frames = false; // as vboard without a trace
    if (const char *fps = std::getenv("VBOARD_INPROCESS_FPS"))
        config.camera.fps = std::atof(fps);
    if (const char *source = std::getenv("VBOARD_INPROCESS_SOURCE")) {
        if (auto pattern = vboard::pattern_frame_source(source))
            config.camera.source = *pattern;
        else if (auto image = vboard::load_grey_image(source))
            config.camera.source = vboard::image_frame_source(std::move(image).value());
    }
    if (const char *pc = std::getenv("VBOARD_INPROCESS_PC"))
        if (auto address = vboard::parse_pc_address(pc))
            config.links[TOBRIN_PC_PORT] = *address;
    return config;
}

class InProcessBoard
{
  public:
    InProcessBoard() : board_(io_, config_from_environment(), nullptr) {}

    // A descriptor of the program's own (for /dev/null), standing for the device.
    int open(int real_fd, DeviceId dev)
    {
        const vboard::ClientId id = board_.connect();
        Answer a(nullptr, 0);
        board_.open(id, dev, 0, real_fd, a);
        if (!finish(a) || a.ret() < 0) {
            board_.release(id);
            return a.ret() < 0 ? a.ret() : -EIO;
        }
        clients_[real_fd] = id;
        return 0;
    }
    bool has(int fd) const { return clients_.count(fd) != 0; }

    long ioctl(int fd, std::uint32_t request, void *arg)
    {
        const std::uint32_t dir = tobrin_ioc_dir(request);
        const std::uint32_t size = tobrin_ioc_size(request);
        const bool data = size > 0 && dir != TOBRIN_IOC_NONE;
        std::span<const std::uint8_t> in;
        if (data && (dir & TOBRIN_IOC_WRITE))
            in = {static_cast<const std::uint8_t *>(arg), size};
        Answer a(data && (dir & TOBRIN_IOC_READ) ? arg : nullptr, size);
        board_.ioctl(clients_[fd], request, reinterpret_cast<std::uintptr_t>(arg), false, in, a);
        return finish(a) ? a.ret() : -EIO;
    }
    long read(int fd, void *buf, std::size_t count)
    {
        Answer a(buf, count);
        board_.read(clients_[fd],
                    static_cast<std::uint32_t>(std::min<std::size_t>(count, 1u << 17)), false, a);
        return finish(a) ? a.ret() : -EIO;
    }
    long write(int fd, const void *buf, std::size_t count)
    {
        Answer a(nullptr, 0);
        board_.write(clients_[fd], {static_cast<const std::uint8_t *>(buf), count}, false, a);
        return finish(a) ? a.ret() : -EIO;
    }
    long close(int fd)
    {
        Answer a(nullptr, 0);
        board_.close(clients_[fd], a);
        const bool answered = finish(a);
        board_.release(clients_[fd]);
        clients_.erase(fd);
        return answered ? a.ret() : -EIO;
    }
    long sleep(useconds_t us)
    {
        if (sleep_client_ == 0)
            sleep_client_ = board_.connect();
        Answer a(nullptr, 0);
        board_.sleep(sleep_client_, us, a);
        return finish(a) ? a.ret() : -EIO;
    }

    vboard::InetAddress connect_link(const vboard::InetAddress &asked)
    {
        return board_.connect_link(asked);
    }

  private:
    // Runs the board's loop until the request is answered (a sleep, a wait for a key).
    bool finish(const Answer &a)
    {
        while (!a.done())
            if (io_.run_one() == 0)
                io_.restart();
        return true;
    }

    asio::io_context io_;
    vboard::Board board_;
    std::map<int, vboard::ClientId> clients_;
    vboard::ClientId sleep_client_ = 0;
};

// Made at the first open of a device node; until then (and while it is being made, which
// opens and closes descriptors of its own) every call goes to the C library.
InProcessBoard *the_board;
bool making_board;

InProcessBoard *board_for(int fd)
{
    return the_board && the_board->has(fd) ? the_board : nullptr;
}

InProcessBoard &board()
{
    if (!the_board) {
        making_board = true;
        the_board = new InProcessBoard;
        making_board = false;
    }
    return *the_board;
}

long finish_errno(long r)
{
    if (r < 0) {
        errno = static_cast<int>(-r);
        return -1;
    }
    return r;
}

} // namespace

INPROCESS_EXPORT int open(const char *path, int flags, ...)
{
    static auto real_open = next<int (*)(const char *, int, ...)>("open");
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    for (const TobrinDevice &d : TOBRIN_DEVICES) {
        if (!making_board && std::strcmp(path, d.node) == 0) {
            int fd = real_open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
            if (fd < 0)
                return fd;
            long r = board().open(fd, d.id);
            if (r < 0) {
                ::close(fd);
                return static_cast<int>(finish_errno(r));
            }
            return fd;
        }
    }
    return real_open(path, flags, mode);
}

INPROCESS_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept
{
    static auto real_ioctl = next<int (*)(int, unsigned long, ...)>("ioctl");
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    InProcessBoard *b = board_for(fd);
    if (!b)
        return real_ioctl(fd, request, arg);
    return static_cast<int>(finish_errno(b->ioctl(fd, static_cast<std::uint32_t>(request), arg)));
}

INPROCESS_EXPORT ssize_t read(int fd, void *buf, size_t count)
{
    static auto real_read = next<ssize_t (*)(int, void *, size_t)>("read");
    InProcessBoard *b = board_for(fd);
    if (!b)
        return real_read(fd, buf, count);
    return finish_errno(b->read(fd, buf, count));
}

INPROCESS_EXPORT ssize_t write(int fd, const void *buf, size_t count)
{
    static auto real_write = next<ssize_t (*)(int, const void *, size_t)>("write");
    InProcessBoard *b = board_for(fd);
    if (!b)
        return real_write(fd, buf, count);
    return finish_errno(b->write(fd, buf, count));
}

INPROCESS_EXPORT int close(int fd)
{
    static auto real_close = next<int (*)(int)>("close");
    if (InProcessBoard *b = board_for(fd)) {
        long r = b->close(fd);
        real_close(fd);
        return static_cast<int>(finish_errno(r));
    }
    return real_close(fd);
}

INPROCESS_EXPORT int usleep(useconds_t us)
{
    static auto real_usleep = next<int (*)(useconds_t)>("usleep");
    if (making_board)
        return real_usleep(us);
    return static_cast<int>(finish_errno(board().sleep(us)));
}

INPROCESS_EXPORT int connect(int fd, const struct sockaddr *addr, socklen_t len)
{
    static auto real_connect = next<int (*)(int, const struct sockaddr *, socklen_t)>("connect");
    sockaddr_in to{};
    if (!making_board && addr && addr->sa_family == AF_INET && len >= sizeof to) {
        std::memcpy(&to, addr, sizeof to);
        if (ntohs(to.sin_port) == TOBRIN_PC_PORT) {
            vboard::InetAddress asked;
            std::memcpy(asked.ip.data(), &to.sin_addr, 4);
            asked.port = TOBRIN_PC_PORT;
            const vboard::InetAddress there = board().connect_link(asked);
            std::memcpy(&to.sin_addr, there.ip.data(), 4);
            to.sin_port = htons(there.port);
            return real_connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        }
    }
    return real_connect(fd, addr, len);
}
