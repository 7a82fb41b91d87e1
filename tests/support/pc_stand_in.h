// A stand-in PC App for the stream tests: a TCP server on a loopback address, on a free
// port of its own (the board's connection to the PC App's port reaches it with vboard run
// --pc) or on a port given, that a test drives message by message, or that plays a whole
// conversation (messages, one frame after each capture, the board's close).
#pragma once

#include "pc_message.h"
#include "tobrin/camera.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace testsupport
{

// What a played conversation saw.
struct PcConversation {
    bool connected = false;
    std::vector<std::string> frames;  // one per capture message
    std::size_t bytes_after_stop = 0; // the board sends nothing but frames
    bool board_closed = false;        // the board closed the connection after the last message
    std::string error;                // what went wrong; empty when all went to plan
};

class PcStandIn
{
  public:
    // Listens at once, on a free port unless one is given; a port given may be held by
    // another program for a moment, so a busy one is tried again for a while.
    explicit PcStandIn(const std::string &address = "127.0.0.1", std::uint16_t port = 0);
    ~PcStandIn();
    PcStandIn(const PcStandIn &) = delete;
    PcStandIn &operator=(const PcStandIn &) = delete;

    bool listening() const { return listen_fd_ >= 0; }
    // ADDR:PORT where it listens, once it does.
    const std::string &address() const { return address_; }
    // The vboard run option that sends the board's connection to the PC App's port here.
    std::vector<std::string> board_options() const { return {"--pc", address_}; }
    // Why it does not listen; empty when it does.
    const std::string &listen_error() const { return listen_error_; }

    // Waits for the board to connect; one connection at a time.
    bool accept_board(std::chrono::milliseconds timeout = std::chrono::milliseconds{10000});
    bool send(std::span<const std::uint8_t> bytes);
    bool send(const PcMessage &message);
    // Sends the bytes in pieces of the given sizes, pausing between them so that each goes
    // out as a segment of its own.
    bool send_split(std::span<const std::uint8_t> bytes, const std::vector<std::size_t> &pieces);
    // Receives exactly count bytes, or fewer when the board closes or the time is up.
    std::vector<std::uint8_t> receive(std::size_t count,
                                      std::chrono::milliseconds timeout = std::chrono::milliseconds{
                                          10000});
    // Everything until the board closes the connection (or resets it); nullopt when it
    // never does.
    std::optional<std::vector<std::uint8_t>>
    receive_until_closed(std::chrono::milliseconds timeout = std::chrono::milliseconds{15000});
    void close_connection();
    // Closes with a reset, as a PC App that crashes does.
    void reset_connection();

    // Accepts the board, sends the messages in order and takes frame_size bytes after each
    // capture, then waits for the board to close; every step has the deadline given. With
    // ahead, every message goes out at once, in one piece, before the first frame is taken.
    PcConversation converse(const std::vector<PcMessage> &messages, std::size_t frame_size,
                            std::chrono::milliseconds step = std::chrono::milliseconds{30000},
                            bool ahead = false);

  private:
    enum class End { closed, reset, timeout };
    End read_to_end(std::vector<std::uint8_t> &got, std::chrono::milliseconds timeout);

    int listen_fd_ = -1;
    int conn_fd_ = -1;
    std::string address_;
    std::string listen_error_;
};

// A loopback port where nobody listens, held (bound, not listening) while it lives: a
// connection there is refused, and no other program can listen there meanwhile. For a
// board whose PC App is missing.
class RefusingPort
{
  public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;

    // The vboard run option that sends the board's connection to the PC App's port here.
    std::vector<std::string> board_options() const { return {"--pc", address_}; }
    // ADDR:PORT of the port held.
    const std::string &address() const { return address_; }

  private:
    int fd_ = -1;
    std::string address_;
};

// Another program on this machine's 127.0.0.1 and the PC App's port (or another port of the
// PC, the mirror's say), as a board of some other run would meet it: it accepts every
// connection and closes it at once, while it lives. When the port is taken already, whoever
// holds it plays the part (another test's one, say).
class ForeignPcApp
{
  public:
    explicit ForeignPcApp(std::uint16_t port = TOBRIN_PC_PORT);
    ~ForeignPcApp();
    ForeignPcApp(const ForeignPcApp &) = delete;
    ForeignPcApp &operator=(const ForeignPcApp &) = delete;

    // Whether the port is this one's (else someone else listens there).
    bool ours() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread accepting_;
};

} // namespace testsupport
