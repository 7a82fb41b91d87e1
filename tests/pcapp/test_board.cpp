// Blocking POSIX sockets with short receive time-outs, so that every wait has a deadline.
#include "test_board.h"

#include "base/send_all.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pcapp_test
{

// The bytes depend only on the arguments, so a test can rebuild frame n and compare it with what
// pcapp received. In a moving picture each pixel grows by 13 modulo 256 from one frame to the
// next, so neighbouring frames differ everywhere. At width 320, pixel 320 of frame 1 is 2240 + 13
// + 1 = 2254, stored as 206. A size of zero gives an empty picture, and the division by width is
// never reached.
std::vector<uint8_t> test_picture(Picture picture, unsigned n, uint16_t width, uint16_t height)
{
    std::vector<uint8_t> f(size_t{width} * height);
    for (size_t i = 0; i < f.size(); ++i) {
        switch (picture) {
        case Picture::moving:
            f[i] = static_cast<uint8_t>(i * 7 + n * 13 + i / width);
            break;
        case Picture::still:
            f[i] = static_cast<uint8_t>(i * 5 + i / width * 3);
            break;
        case Picture::black:
            f[i] = 0;
            break;
        }
    }
    return f;
}

TestBoard::TestBoard(uint16_t port, BoardScript script, std::chrono::milliseconds deadline)
    : script_(script)
{
    auto until = std::chrono::steady_clock::now() + deadline;
    // Started in the body and not in the initialiser list: the mutex, the messages and the flags
    // are declared after thread_, and the new thread uses them at once.
    thread_ = std::thread([this, port, until] { serve(port, until); });
}

TestBoard::~TestBoard()
{
    // The thread works on this object's members, and destroying a std::thread that is still
    // joinable ends the program. This can block until the board's deadline.
    join();
}

void TestBoard::join()
{
    // A test may join first and the destructor then joins again; the second call must do nothing.
    if (thread_.joinable())
        thread_.join();
}

// Returns a copy made under the lock, so a test can look while the board is still receiving.
std::vector<testsupport::PcMessage> TestBoard::messages()
{
    std::lock_guard lock(mutex_);
    return messages_;
}

using tobrin::base::send_all;

void TestBoard::serve(uint16_t port, std::chrono::steady_clock::time_point deadline)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return;
    // Wakes recv every 100 ms, so that the loop sees its deadline even when pcapp sends nothing.
    timeval tv{0, 100 * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int one = 1;
    // Sends small writes at once; otherwise the pieces of in_pieces could be held back and merged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // There is one attempt only. If it fails, connected() stays false, and that is all the test
    // gets to see.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return;
    }
    connected_ = true;
    if (script_.misbehaviour == Misbehaviour::early_bytes) {
        const uint8_t hello[5] = {1, 2, 3, 4, 5};
        send_all(fd, hello, sizeof hello);
    }

    uint16_t width = script_.width, height = script_.height;
    unsigned captures = 0;
    std::array<uint8_t, 8> message{};
    size_t have = 0;
    bool silent = false;
    while (std::chrono::steady_clock::now() < deadline) {
        // Asks only for the rest of the current 8 bytes, so a read never runs into the next
        // message. A message that arrives in parts is kept in `have` across time-outs.
        ssize_t r = ::recv(fd, message.data() + have, message.size() - have, 0);
        // End of stream and hard errors such as a reset count as a close by pcapp; a time-out or
        // an interrupted call just tries again.
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            saw_close_ = true;
            break;
        }
        if (r < 0)
            continue;
        have += static_cast<size_t>(r);
        if (have < message.size())
            continue;
        have = 0;
        const auto received = testsupport::PcMessage::from_bytes(message);
        {
            std::lock_guard lock(mutex_);
            messages_.push_back(received);
        }
        // A silent board still records what it receives, but it no longer reacts to a stop either:
        // it stays connected until pcapp closes or the deadline passes.
        if (silent)
            continue;
        if (received.command == CCM_CMD_START) {
            if (script_.width == 0) {
                width = received.width;
                height = received.height;
            }
            continue;
        }
        if (received.command == CCM_CMD_STOP)
            break; // stop: the board closes its end, as the board program does
        ++captures;
        auto frame = test_picture(script_.picture, captures, width, height);
        // Misbehaves from bad_frame onwards, not only there: with 3, captures 1 and 2 are answered
        // properly and each later one is not.
        bool bad = captures >= script_.bad_frame;
        switch (bad ? script_.misbehaviour : Misbehaviour::none) {
        case Misbehaviour::none:
        case Misbehaviour::early_bytes:
            send_all(fd, frame.data(), frame.size());
            break;
        case Misbehaviour::in_pieces:
            // A 320x240 frame of 76800 bytes goes out as 51 pieces of 1500 and a last one of 300.
            for (size_t at = 0; at < frame.size(); at += 1500) {
                send_all(fd, frame.data() + at, std::min<size_t>(1500, frame.size() - at));
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            break;
        case Misbehaviour::too_few:
            send_all(fd, frame.data(), frame.size() / 2);
            silent = true;
            break;
        case Misbehaviour::too_many:
            frame.insert(frame.end(), {9, 9, 9});
            send_all(fd, frame.data(), frame.size());
            break;
        case Misbehaviour::extra_late: {
            send_all(fd, frame.data(), frame.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const uint8_t extra[3] = {9, 9, 9};
            send_all(fd, extra, sizeof extra);
            break;
        }
        case Misbehaviour::close_mid_frame:
            send_all(fd, frame.data(), frame.size() / 3);
            ::close(fd);
            // Returns at once, because the descriptor is already closed and the close after the
            // loop must not run on it again.
            return;
        case Misbehaviour::never_answers:
            silent = true;
            break;
        }
    }
    ::close(fd);
}

} // namespace pcapp_test
