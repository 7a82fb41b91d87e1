// Test boards for pcapp: small TCP clients that speak the board's side of the frame
// protocol, well or in one particular wrong way.
#pragma once

#include "pc_message.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pcapp_test
{

enum class Misbehaviour {
    none,            // answers every capture with exactly one frame
    in_pieces,       // answers with one frame, sent in many small pieces with pauses
    early_bytes,     // sends bytes right after connecting, before any request
    too_few,         // sends part of the frame, then nothing
    too_many,        // sends the frame and a few bytes more in the same write
    extra_late,      // sends the frame, then, a little later, a few bytes more
    close_mid_frame, // sends part of the frame, then closes
    never_answers,   // takes every message and sends nothing
};

enum class Picture {
    moving, // differs from frame to frame, full contrast
    still,  // the same picture every frame
    black,  // all zero
};

struct BoardScript {
    Misbehaviour misbehaviour = Misbehaviour::none;
    unsigned bad_frame = 1; // the capture at which the misbehaviour starts (1-based)
    Picture picture = Picture::moving;
    // The frame size the board sends; 0 x 0: the size asked for in the start message.
    uint16_t width = 0, height = 0;
};

// The bytes of frame n (1-based) of a picture.
std::vector<uint8_t> test_picture(Picture picture, unsigned n, uint16_t width, uint16_t height);

class TestBoard
{
  public:
    // Connects to 127.0.0.1:port at once and serves in a thread of its own until pcapp closes
    // the connection, the script ends it, or the deadline passes.
    TestBoard(uint16_t port, BoardScript script,
              std::chrono::milliseconds deadline = std::chrono::milliseconds(20000));
    ~TestBoard();
    TestBoard(const TestBoard &) = delete;
    TestBoard &operator=(const TestBoard &) = delete;

    // Waits for the board's thread to end.
    void join();
    // Every message the board received, in order.
    std::vector<testsupport::PcMessage> messages();
    bool connected() const { return connected_; }
    // True when pcapp closed the connection (end of stream seen or the connection reset).
    bool saw_close() const { return saw_close_; }

  private:
    void serve(uint16_t port, std::chrono::steady_clock::time_point deadline);

    BoardScript script_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<testsupport::PcMessage> messages_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> saw_close_{false};
};

} // namespace pcapp_test
