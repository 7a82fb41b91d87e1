// The two ends of the frame exchange at their simplest, for the benchmarks: a minimal board
// client, and the raw loop of 8-byte requests and 76,800-byte answers that bounds them all.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pcapp_bench
{

constexpr size_t FRAME = 320 * 240;

// A TCP connection to address:port (no delay, receives time out after 20 s); -1 on failure.
int connect_loopback(uint16_t port, const std::string &address = "127.0.0.1");

// The board side at its simplest: every capture gets a frame of `frame_size` bytes, two
// pictures in turn, so that no frame is frozen; until the stop message or the end of the
// connection. Each frame sent counts in `frames_sent`, where given.
void minimal_client(uint16_t port, size_t frame_size = FRAME,
                    std::atomic<uint64_t> *frames_sent = nullptr);

// The PC side at its simplest, blocking sockets on a listening socket of its own, against
// `boards` minimal clients: each asks for `frames` frames. Frames per second of them all.
double raw_loop_fps(int boards, int frames);

} // namespace pcapp_bench
