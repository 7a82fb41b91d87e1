// The PC App stand-in: one connection, served on its own thread with a deadline per step.
#include "pc_peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace armtest {
namespace {

// Under qemu-arm the board is slower than on the host; every step still ends in time.
constexpr int kStepDeadlineMs = 30000;

// True means poll reported some event on fd, which can be a hang-up or an error as well as data,
// so the accept4 or recv that follows has to tell them apart. A timeout and a failed poll both
// give false. A poll interrupted by a signal starts again with the full timeout_ms.
bool wait_readable(int fd, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

} // namespace

CcmMessage ccm_message(uint8_t command)
{
    CcmMessage m{};
    m[0] = command;
    return m;
}

PcPeer::PcPeer(uint16_t port, std::vector<CcmMessage> messages, uint32_t frame_size)
    : messages_(std::move(messages)), frame_size_(frame_size)
{
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        listen_error_ = std::string("socket: ") + std::strerror(errno);
        return;
    }
    int one = 1;
    // Lets the bind succeed while connections from an earlier run on the same port are still in
    // TIME_WAIT.
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is fixed; another program on this machine may hold it for a moment.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        // Only a port in use is worth waiting for; another bind error ends the attempt on the
        // first try.
        if (errno != EADDRINUSE || std::chrono::steady_clock::now() > deadline) {
            listen_error_ = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
            close(listen_fd_);
            listen_fd_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // From here the kernel queues a connection by itself, so a board may connect as soon as the
    // constructor returns, even if serve() has not reached accept4 yet.
    if (listen(listen_fd_, 1) != 0) {
        listen_error_ = std::string("listen: ") + std::strerror(errno);
        close(listen_fd_);
        listen_fd_ = -1;
        return;
    }
    thread_ = std::thread([this] { serve(); });
}

// Joining comes before the close because serve() still polls and accepts on listen_fd_. The
// destructor can therefore block until the step in progress ends or times out.
PcPeer::~PcPeer()
{
    if (thread_.joinable())
        thread_.join();
    if (listen_fd_ >= 0)
        close(listen_fd_);
}

// Only the thread writes outcome_, so joining first makes it readable without a lock. A second
// call finds nothing to join and returns the same outcome; when listening failed, it returns the
// default one.
PeerOutcome PcPeer::finish()
{
    if (thread_.joinable())
        thread_.join();
    return outcome_;
}

void PcPeer::serve()
{
    if (!wait_readable(listen_fd_, kStepDeadlineMs)) {
        outcome_.error = "no board connected";
        return;
    }
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        outcome_.error = std::string("accept: ") + std::strerror(errno);
        return;
    }
    outcome_.connected = true;
    for (const auto &message : messages_) {
        // MSG_NOSIGNAL makes a broken connection an error return here; without it SIGPIPE could
        // end the whole test process.
        if (send(fd, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size())) {
            outcome_.error = "cannot send a message";
            break;
        }
        // These two commands bring no frame back, so the next message goes out at once.
        if (message[0] == 0 || message[0] == 1)
            continue;
        std::string frame;
        while (frame.size() < frame_size_) {
            if (!wait_readable(fd, kStepDeadlineMs)) {
                outcome_.error = "frame " + std::to_string(outcome_.frames.size()) + " stopped after " +
                                 std::to_string(frame.size()) + " bytes";
                break;
            }
            char buf[8192];
            // Never asks for more than the rest of this frame, so surplus bytes stay in the socket
            // for the next frame or for bytes_after_stop. With a frame of 10000 bytes and a full
            // first read of 8192, the next read asks for 1808.
            std::size_t want = std::min(sizeof buf, frame_size_ - frame.size());
            ssize_t n = recv(fd, buf, want, 0);
            if (n <= 0) {
                outcome_.error = "connection ended inside frame " + std::to_string(outcome_.frames.size());
                break;
            }
            frame.append(buf, static_cast<std::size_t>(n));
        }
        // The breaks above leave only the inner loop; this one stops the messages too, before a
        // partial frame could be stored.
        if (!outcome_.error.empty())
            break;
        outcome_.frames.push_back(std::move(frame));
    }
    // After the last message the board closes the connection; nothing may come before that.
    while (outcome_.error.empty()) {
        if (!wait_readable(fd, kStepDeadlineMs)) {
            outcome_.error = "the board kept the connection open";
            break;
        }
        char buf[8192];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            // Zero is an orderly close by the board. A negative result, such as a reset, leaves
            // board_closed false without setting error.
            outcome_.board_closed = n == 0;
            break;
        }
        outcome_.bytes_after_stop += static_cast<std::size_t>(n);
    }
    close(fd);
}

} // namespace armtest
