// The PC App's live view in a browser: the latest frame of each board, its frame rate and
// its checks, pushed to the page as they come.
#pragma once

#include "page_server.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

namespace pcapp::view_web
{

struct CheckView {
    std::string name;           // "not black", "not frozen", "contrast"
    bool passed = true;         // the latest frame passed it
    std::uint64_t failures = 0; // frames of this board that failed it so far
};

// What the page shows of one board.
struct BoardView {
    unsigned board = 0;              // 1, 2, 3 ... in the order the boards connected
    std::string peer;                // "ADDR:PORT"
    std::string state = "connected"; // connected, receiving, finished
    std::string outcome;             // once finished: "completed" or what went wrong
    unsigned width = 0;
    unsigned height = 0;
    std::uint64_t frames = 0;
    double fps = 0;
    double latency_ms = 0; // of the latest frame
    std::vector<CheckView> checks;
};

class ViewServer
{
  public:
    ViewServer();
    ViewServer(const ViewServer &) = delete;
    ViewServer &operator=(const ViewServer &) = delete;

    // Serves on host:port (0: a free port). Returns the bound port, or -errno when the address
    // cannot be bound.
    int start(const std::string &host, int port);
    // Ends the page streams and stops serving. Also done when the server goes away.
    void stop();

    // Any thread, several at once. pixels: width x height bytes, copied.
    void board_connected(unsigned board, const std::string &peer);
    void frame_received(const BoardView &view, std::span<const std::uint8_t> pixels);
    void board_finished(unsigned board, const std::string &outcome);

  private:
    struct Board {
        BoardView view;
        std::vector<std::uint8_t> pixels;
    };
    void add_routes();
    void publish_locked();
    nlohmann::json boards_json_locked() const;

    mutable std::mutex mutex_;
    std::map<unsigned, Board> boards_;
    tobrin::web::PageServer page_; // last: stops before the boards its routes read go away
};

} // namespace pcapp::view_web
