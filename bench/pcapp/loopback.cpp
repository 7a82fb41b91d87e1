// Plain blocking sockets, one thread a connection.
#include "loopback.h"

#include "base/send_all.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pcapp_bench
{

namespace
{

using tobrin::base::send_all;

// TCP hands over a stream, so one recv may bring only part of the n bytes; the loop goes on until
// all are there. False on a closed connection, an error or a timeout alike, with p perhaps partly
// filled.
bool recv_all(int fd, uint8_t *p, size_t n)
{
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

} // namespace

int connect_loopback(uint16_t port, const std::string &address)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{20, 0}; // no benchmark wait lasts for ever
    // A recv that runs out of time returns -1, which recv_all reports as false, so minimal_client
    // then leaves its loop.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void minimal_client(uint16_t port, size_t frame_size, std::atomic<uint64_t> *frames_sent)
{
    int fd = connect_loopback(port);
    if (fd < 0)
        return;
    std::vector<uint8_t> a(frame_size), b(frame_size);
    for (size_t i = 0; i < frame_size; ++i) {
        a[i] = static_cast<uint8_t>(i * 7);
        b[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    uint8_t m[8];
    // The first byte of each 8-byte message decides: 1 ends the loop, 0 is passed over without an
    // answer, and any other value gets a frame.
    for (unsigned n = 0; recv_all(fd, m, 8);) {
        if (m[0] == 1)
            break;
        if (m[0] == 0)
            continue;
        // n moves on only here, so passed-over messages don't disturb the turns: a, b, a, b.
        if (!send_all(fd, (n++ % 2 ? b : a).data(), frame_size))
            break;
        if (frames_sent)
            ++*frames_sent;
    }
    ::close(fd);
}

namespace
{

// A listening socket on a free loopback port; -1 on failure.
int listen_loopback(uint16_t &port)
{
    // The port stays 0 in the zeroed address, so bind picks a free one and getsockname reads it
    // back into a.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// The PC side of one connection: `frames` captures, each answered whole, then the stop.
int serve_frames(int c, int frames)
{
    std::vector<uint8_t> frame(FRAME);
    const uint8_t capture[8] = {2, 0, 0x40, 0x01, 0xf0, 0x00, 120, 0};
    const uint8_t stop[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    int n = 0;
    // Strictly in step: the next capture goes out only after the whole previous frame has arrived,
    // so n counts complete frames. A failure ends the loop early with a smaller n.
    while (n < frames && send_all(c, capture, 8) && recv_all(c, frame.data(), FRAME))
        ++n;
    send_all(c, stop, 8);
    return n;
}

} // namespace

double raw_loop_fps(int boards, int frames)
{
    uint16_t port = 0;
    int listener = listen_loopback(port);
    if (listener < 0)
        return 0;
    std::vector<std::thread> clients;
    // The socket is already listening, so clients may connect before accept4 is reached; the
    // kernel queues them.
    for (int i = 0; i < boards; ++i)
        clients.emplace_back([port] { minimal_client(port); });
    std::vector<int> conns;
    for (int i = 0; i < boards; ++i) {
        int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        conns.push_back(c);
    }
    std::atomic<int> done{0};
    std::vector<std::thread> servers;
    // The clock starts once the accept loop is over, leaving connection set-up out of the rate.
    auto t0 = std::chrono::steady_clock::now();
    for (int c : conns)
        servers.emplace_back([c, frames, &done] { done += serve_frames(c, frames); });
    for (auto &t : servers)
        t.join();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The clients return because serve_frames ends with the stop message, even after a short run.
    for (auto &t : clients)
        t.join();
    for (int c : conns)
        ::close(c);
    ::close(listener);
    // With 8 boards of 3000 frames in 2 s, 24000 / 2 gives 12000.
    return s > 0 ? done / s : 0;
}

} // namespace pcapp_bench
