// A PC App stand-in for the stream tests: listens on loopback, sends a fixed list of 8-byte
// messages to the board that connects, and takes exactly one frame after each capture
// message, then whatever the board still sends until it closes the connection.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace armtest {

using CcmMessage = std::array<uint8_t, 8>;

CcmMessage ccm_message(uint8_t command);

struct PeerOutcome {
    bool connected = false;
    std::vector<std::string> frames; // one per capture message
    std::size_t bytes_after_stop = 0; // the board sends nothing but frames
    bool board_closed = false;       // the board closed the connection after the stop
    std::string error;               // what went wrong, empty when all went to plan
};

class PcPeer {
public:
    PcPeer(uint16_t port, std::vector<CcmMessage> messages, uint32_t frame_size);
    ~PcPeer();
    PcPeer(const PcPeer &) = delete;
    PcPeer &operator=(const PcPeer &) = delete;

    // Empty when the peer listens; else why it cannot (the port taken, for one).
    const std::string &listen_error() const { return listen_error_; }
    // Waits for the conversation to end (every step has its own deadline).
    PeerOutcome finish();

private:
    void serve();

    int listen_fd_ = -1;
    std::string listen_error_;
    std::vector<CcmMessage> messages_;
    uint32_t frame_size_;
    PeerOutcome outcome_;
    std::thread thread_;
};

} // namespace armtest
