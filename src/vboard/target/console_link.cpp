// The three consoles of a real board, opened and set up; reads and writes through poll so
// that no wait is unbounded.
#include "console_link.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace vboard::target
{

namespace
{

using tobrin::base::Error;
using tobrin::base::Result;
using tobrin::base::UniqueFd;

std::string errno_text()
{
    return std::strerror(errno);
}

speed_t speed_of(unsigned baud)
{
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 500000:
        return B500000;
    case 576000:
        return B576000;
    case 921600:
        return B921600;
    case 1000000:
        return B1000000;
    case 1152000:
        return B1152000;
    case 1500000:
        return B1500000;
    case 2000000:
        return B2000000;
    case 3000000:
        return B3000000;
    default:
        return B4000000;
    }
}

// Raw bytes both ways, 8 data bits, no parity, one stop bit, no flow control, the modem
// lines ignored: what a board's serial console speaks.
Result<UniqueFd> open_serial(const TargetSpec &target)
{
    UniqueFd fd(::open(target.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return Error{"cannot open " + target.path + ": " + errno_text()};
    termios tio{};
    if (tcgetattr(fd.get(), &tio) != 0)
        return Error{target.path + " is not a serial line: " + errno_text()};
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, speed_of(target.baud)) != 0 ||
        cfsetospeed(&tio, speed_of(target.baud)) != 0 || tcsetattr(fd.get(), TCSANOW, &tio) != 0)
        return Error{"cannot set " + target.path + " to " + std::to_string(target.baud) +
                     " baud, 8N1: " + errno_text()};
    return fd;
}

Result<UniqueFd> connect_within(const addrinfo *a, double seconds)
{
    UniqueFd fd(
        ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    if (!fd)
        return Error{errno_text()};
    if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
        if (errno != EINPROGRESS)
            return Error{errno_text()};
        pollfd p{fd.get(), POLLOUT, 0};
        int ready = ::poll(&p, 1, static_cast<int>(seconds * 1000));
        if (ready == 0)
            return Error{"no answer within " + std::to_string(static_cast<int>(seconds)) + " s"};
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (ready < 0 || err != 0)
            return Error{std::strerror(ready < 0 ? errno : err)};
    }
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

Result<UniqueFd> open_tcp(const TargetSpec &target, double seconds)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    std::string port = std::to_string(target.port);
    if (int rc = ::getaddrinfo(target.host.c_str(), port.c_str(), &hints, &found); rc != 0)
        return Error{"cannot find " + target.host + ": " + gai_strerror(rc)};
    std::string why = "no address";
    Result<UniqueFd> fd = Error{why};
    for (const addrinfo *a = found; a; a = a->ai_next) {
        fd = connect_within(a, seconds);
        if (fd)
            break;
    }
    ::freeaddrinfo(found);
    if (!fd)
        return Error{"cannot connect to " + target_text(target).substr(4) + ": " + fd.message()};
    return fd;
}

} // namespace

Result<std::unique_ptr<ConsoleLink>> ConsoleLink::open(const TargetSpec &target,
                                                       double connect_seconds)
{
    std::unique_ptr<ConsoleLink> link(new ConsoleLink);
    link->name_ = target_text(target);
    switch (target.kind) {
    case TargetKind::serial: {
        auto fd = open_serial(target);
        if (!fd)
            return Error{fd.message()};
        link->in_ = std::move(fd).value();
        break;
    }
    case TargetKind::tcp: {
        auto fd = open_tcp(target, connect_seconds);
        if (!fd)
            return Error{fd.message()};
        link->in_ = std::move(fd).value();
        break;
    }
    case TargetKind::command: {
        int to_program[2], from_program[2];
        if (::pipe2(to_program, O_CLOEXEC) != 0)
            return Error{"cannot make a pipe: " + errno_text()};
        UniqueFd to_read(to_program[0]), to_write(to_program[1]);
        if (::pipe2(from_program, O_CLOEXEC) != 0)
            return Error{"cannot make a pipe: " + errno_text()};
        UniqueFd from_read(from_program[0]), from_write(from_program[1]);
        pid_t pid = ::fork();
        if (pid < 0)
            return Error{"cannot start " + target.command + ": " + errno_text()};
        if (pid == 0) {
            // The program's input and output, its messages too, are the console. Its own
            // process group, so that it is ended as a whole.
            ::setpgid(0, 0);
            ::dup2(to_read.get(), 0);
            ::dup2(from_write.get(), 1);
            ::dup2(from_write.get(), 2);
            ::signal(SIGPIPE, SIG_DFL);
            ::execl("/bin/sh", "sh", "-c", target.command.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        link->program_ = pid;
        link->in_ = std::move(from_read);
        link->out_ = std::move(to_write);
        break;
    }
    case TargetKind::virtual_board:
        return Error{"the virtual board has no console to open"};
    }
    return link;
}

ConsoleLink::~ConsoleLink()
{
    out_.reset();
    in_.reset();
    end_program();
}

void ConsoleLink::end_program()
{
    if (program_ <= 0)
        return;
    using namespace std::chrono_literals;
    // Its input is closed: a program that ends on that has a moment to do so.
    for (int sig : {0, SIGTERM, SIGKILL}) {
        if (sig != 0)
            ::kill(-program_, sig);
        auto until = std::chrono::steady_clock::now() + 1s;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            pid_t r = ::waitpid(program_, &status, WNOHANG);
            if (r == program_ || (r < 0 && errno != EINTR)) {
                program_ = -1;
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    ::waitpid(program_, nullptr, 0);
    program_ = -1;
}

Result<std::string> ConsoleLink::read(int ms)
{
    pollfd p{in_.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, ms);
    if (ready < 0 && errno != EINTR)
        return Error{name_ + ": " + errno_text()};
    if (ready <= 0)
        return std::string();
    char buf[4096];
    ssize_t n = ::read(in_.get(), buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return std::string();
    if (n < 0)
        return Error{name_ + ": the console failed: " + errno_text()};
    if (n == 0)
        return Error{name_ + ": the console was closed"};
    return std::string(buf, static_cast<std::size_t>(n));
}

Result<void> ConsoleLink::write(const std::string &text)
{
    int fd = out_ ? out_.get() : in_.get();
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK)
            n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 5000) <= 0)
                return Error{name_ + ": the console takes no more input"};
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Error{name_ + ": cannot write to the console: " + errno_text()};
        done += static_cast<std::size_t>(n);
    }
    return {};
}

} // namespace vboard::target
