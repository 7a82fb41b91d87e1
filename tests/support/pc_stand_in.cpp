// The stand-in PC App: blocking sockets, and a poll before every receive so that each wait
// has a deadline.
#include "pc_stand_in.h"

#include "base/send_all.h"
#include "tobrin/camera.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testsupport
{
namespace
{

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as "wait for ever": a deadline already
// passed would hang the test instead of ending it. With 0, poll still reports what has already
// arrived.
std::chrono::milliseconds left_until(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(left, std::chrono::milliseconds{0});
}

// True for a hang-up or an error as well as for data, so the recv or accept that follows is what
// tells them apart. poll skips a negative descriptor, so without a connection this waits out the
// timeout and gives false.
bool wait_readable(int fd, std::chrono::milliseconds timeout)
{
    pollfd p{fd, POLLIN, 0};
    int r;
    // A signal is not a timeout, so an interrupted poll starts again.
    do {
        r = poll(&p, 1, static_cast<int>(timeout.count()));
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

} // namespace

// Nothing is thrown on failure: every early return leaves listen_fd_ at -1 and the reason in
// listen_error_, so a test checks listening() before it goes on.
PcStandIn::PcStandIn(const std::string &address, std::uint16_t port)
{
    const std::string where = address + ":" + std::to_string(port);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // Only dotted numbers pass; a host name such as "localhost" is refused here, since nothing
    // looks names up.
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
        listen_error_ = "not an IPv4 address: " + address;
        return;
    }
    // Another program may hold the port for a while, listening on this address or on all
    // of them: bind refuses it, and so does listen when that one began listening after the
    // bind. Either is tried again on a new socket.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    int fd = -1;
    while (true) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            listen_error_ = std::string("socket: ") + std::strerror(errno);
            return;
        }
        // Lets a given port be bound again while closed connections of an earlier run still linger
        // on it.
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd, 4) == 0)
            break;
        // Saved before close, which may overwrite errno.
        const int err = errno;
        close(fd);
        // Only a busy port is worth another try; any other error ends the attempt at once.
        if (err != EADDRINUSE || Clock::now() > deadline) {
            listen_error_ = "cannot listen on " + where + ": " + std::strerror(err);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        listen_error_ = std::string("getsockname: ") + std::strerror(errno);
        close(fd);
        return;
    }
    listen_fd_ = fd;
    address_ = address + ":" + std::to_string(ntohs(a.sin_port));
}

PcStandIn::~PcStandIn()
{
    close_connection();
    if (listen_fd_ >= 0)
        close(listen_fd_);
}

bool PcStandIn::accept_board(std::chrono::milliseconds timeout)
{
    // A timeout returns before the old connection is touched; it is dropped only once a new one is
    // waiting.
    if (listen_fd_ < 0 || !wait_readable(listen_fd_, timeout))
        return false;
    close_connection();
    // Close-on-exec keeps programs the test starts from inheriting the connection: a copy held
    // there would keep it open after close_connection().
    conn_fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn_fd_ < 0)
        return false;
    // Without this, a small message could be held back until the one before it is acknowledged,
    // and the pieces of send_split could be joined.
    int one = 1;
    setsockopt(conn_fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

bool PcStandIn::send(std::span<const std::uint8_t> bytes)
{
    return tobrin::base::send_all(conn_fd_, bytes.data(), bytes.size());
}

bool PcStandIn::send(const PcMessage &message)
{
    // The array converts to a span, so the call below goes to the other overload and not back to
    // this one.
    const auto bytes = message.bytes();
    return send(bytes);
}

// The pieces must add up to the whole. For 8 bytes, {3, 5} gives true; {3, 4} sends 7 and gives
// false; {3, 6} sends 3 and then gives false, as 3 + 6 is past the end.
bool PcStandIn::send_split(std::span<const std::uint8_t> bytes,
                           const std::vector<std::size_t> &pieces)
{
    std::size_t at = 0;
    for (std::size_t piece : pieces) {
        if (at + piece > bytes.size() || !send(bytes.subspan(at, piece)))
            return false;
        at += piece;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return at == bytes.size();
}

std::vector<std::uint8_t> PcStandIn::receive(std::size_t count, std::chrono::milliseconds timeout)
{
    std::vector<std::uint8_t> got;
    // One deadline covers the whole count, so data that trickles in does not extend it.
    const auto deadline = Clock::now() + timeout;
    std::vector<std::uint8_t> buf(65536);
    while (got.size() < count) {
        if (!wait_readable(conn_fd_, left_until(deadline)))
            break;
        // Never asks for more than is still missing, so bytes of the next frame stay in the socket
        // for the next call. For a count of 76800 the first recv asks for 65536; if it gets them
        // all, the second asks for 11264.
        ssize_t n = recv(conn_fd_, buf.data(), std::min(buf.size(), count - got.size()), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A close and an error look the same to the caller, who compares the size with the count
        // asked for.
        if (n <= 0)
            break;
        got.insert(got.end(), buf.begin(), buf.begin() + n);
    }
    return got;
}

// Appends to got whatever the outcome, so the bytes are there even after a timeout. A recv error
// other than an interruption counts as a reset.
PcStandIn::End PcStandIn::read_to_end(std::vector<std::uint8_t> &got,
                                      std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    std::vector<std::uint8_t> buf(65536);
    for (;;) {
        if (!wait_readable(conn_fd_, left_until(deadline)))
            return End::timeout;
        ssize_t n = recv(conn_fd_, buf.data(), buf.size(), 0);
        if (n == 0)
            return End::closed;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return End::reset;
        }
        got.insert(got.end(), buf.begin(), buf.begin() + n);
    }
}

std::optional<std::vector<std::uint8_t>>
PcStandIn::receive_until_closed(std::chrono::milliseconds timeout)
{
    std::vector<std::uint8_t> got;
    if (read_to_end(got, timeout) == End::timeout)
        return std::nullopt;
    return got; // a reset also ends the connection
}

void PcStandIn::close_connection()
{
    if (conn_fd_ >= 0) {
        close(conn_fd_);
        // Marks the connection as gone, so that a second call, from the destructor say, does not
        // close a descriptor number since given to something else.
        conn_fd_ = -1;
    }
}

void PcStandIn::reset_connection()
{
    if (conn_fd_ >= 0) {
        // Lingering switched on with a time of 0 makes close drop unsent data and send a reset
        // instead of the usual orderly end.
        linger l{1, 0};
        setsockopt(conn_fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    close_connection();
}

// The step applies to each wait and not to the whole talk: with 3 captures and 30 s, the accept,
// the frames and the final close may take 150 s together. An early return leaves the connection
// open until the next accept or the destructor.
PcConversation PcStandIn::converse(const std::vector<PcMessage> &messages, std::size_t frame_size,
                                   std::chrono::milliseconds step, bool ahead)
{
    PcConversation talk;
    if (!accept_board(step)) {
        talk.error = "no board connected";
        return talk;
    }
    talk.connected = true;
    if (ahead && !send(message_bytes(messages))) {
        talk.error = "cannot send the messages";
        return talk;
    }
    for (const auto &message : messages) {
        if (!ahead && !send(message)) {
            talk.error = "cannot send a message";
            return talk;
        }
        if (!message.is_capture())
            continue;
        auto frame = receive(frame_size, step);
        // A short frame is not kept; the error counts frames from 0, so "frame 0" is the first.
        if (frame.size() != frame_size) {
            talk.error = "frame " + std::to_string(talk.frames.size()) + " stopped after " +
                         std::to_string(frame.size()) + " bytes";
            return talk;
        }
        talk.frames.emplace_back(frame.begin(), frame.end());
    }
    // After the last message the board closes the connection; nothing may come before that.
    std::vector<std::uint8_t> rest;
    // A reset sets neither board_closed nor error, and stray bytes only show in bytes_after_stop,
    // so a test that wants a clean end checks those fields as well as error.
    const End end = read_to_end(rest, step);
    talk.bytes_after_stop = rest.size();
    talk.board_closed = end == End::closed;
    if (end == End::timeout)
        talk.error = "the board kept the connection open";
    close_connection();
    return talk;
}

RefusingPort::RefusingPort()
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in a is 0, so bind takes a free one. As listen is never called, the kernel itself
    // refuses connections to it.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        address_ = "127.0.0.1:1"; // a port nobody may listen on without privileges
    else
        address_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

RefusingPort::~RefusingPort()
{
    if (fd_ >= 0)
        close(fd_);
}

ForeignPcApp::ForeignPcApp(std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (fd >= 0)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // A failure is not reported: fd_ stays -1, no thread starts and ours() is false.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
        if (fd >= 0)
            close(fd);
        return;
    }
    // Set before the thread starts, since the thread reads it without a lock.
    fd_ = fd;
    accepting_ = std::thread([this] {
        while (!stop_) {
            // The short wait lets the loop look at stop_ again; a plain blocking accept could keep
            // the destructor waiting for ever.
            if (!wait_readable(fd_, std::chrono::milliseconds{50}))
                continue;
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0)
                close(c);
        }
    });
}

ForeignPcApp::~ForeignPcApp()
{
    // Stop, join, then close: closing first would leave the thread polling a descriptor number
    // that may already belong to something else.
    stop_ = true;
    if (accepting_.joinable())
        accepting_.join();
    if (fd_ >= 0)
        close(fd_);
}

} // namespace testsupport
