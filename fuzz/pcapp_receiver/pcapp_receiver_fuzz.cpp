// The PC App's side of one board connection against a board that the fuzz input plays: it
// answers pcapp's messages with bytes in pieces of any size and count, between which pcapp's
// loop runs, then closes. Whatever the board sends, the session ends with one record whose
// counts agree with the frames that came whole, and it never takes more than it asked for.
#include "board_session.h"
#include "fault.h"
#include "fuzz_input.h"

#include <asio.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::FuzzInput in(data, size);
    pcapp::SessionConfig config;
    // Small frames, so that a few hundred bytes hold several of them.
    pcapp::FrameSize frame{static_cast<uint16_t>(1 + in.byte() % 40),
                           static_cast<uint16_t>(1 + in.byte() % 8)};
    config.sizes = {frame};
    if (in.byte() & 1)
        config.sizes.push_back({static_cast<uint16_t>(1 + in.byte() % 16), 2});
    config.frames = 1 + in.byte() % 4;
    config.timeout = std::chrono::milliseconds(5000);
    config.settle = std::chrono::milliseconds(0);
    config.stop_grace = std::chrono::milliseconds(0);

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    asio::error_code ec;
    socket.assign(asio::ip::tcp::v4(), pair[0], ec);
    if (ec) {
        ::close(pair[0]);
        ::close(pair[1]);
        return 0;
    }
    const int board = pair[1];

    std::optional<pcapp::BoardRecord> record;
    pcapp::FramePipeline pipeline(1, false); // nothing saved: every frame ends in the loop
    auto session = std::make_shared<pcapp::BoardSession>(
        std::move(socket), 1, config, pipeline, std::vector<pcapp::FrameObserver *>{}, nullptr,
        [&record](pcapp::BoardRecord r) { record = std::move(r); });
    session->start();
    io.poll();

    // The board's answers: a length byte, then that many bytes, each piece followed by a
    // turn of pcapp's loop; what pcapp sent meanwhile is taken off the connection.
    while (!in.empty() && !record) {
        auto piece = in.take(in.byte());
        if (!piece.empty() && ::send(board, piece.data(), piece.size(), MSG_NOSIGNAL) < 0)
            break;
        io.poll();
        uint8_t sink[256];
        while (::recv(board, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }
    ::close(board);
    // With the board gone every wait ends: a read sees the end of the stream.
    io.run();
    if (!record)
        fuzz::fault("the session did not end after the board closed");
    size_t bytes_per_frame = frame.bytes();
    if (config.sizes.size() == 1 && record->bytes != record->frames * bytes_per_frame)
        fuzz::fault("bytes and whole frames disagree");
    if (record->frames > *config.frames * config.sizes.size())
        fuzz::fault("more frames than were asked for");
    if (record->latency.count() != record->frames)
        fuzz::fault("a latency for every frame, and only for frames");
    return 0;
}
