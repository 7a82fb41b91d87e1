// The PC App's live view in a browser: the latest frame of each board, its frame rate and
// its checks, pushed to the page as they come.
#pragma once

#include "web/page_server.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pcapp::view_web
{

// A page hears of each board's changes at most this often (ten times a second), however fast
// the frames come.
constexpr std::chrono::milliseconds EVENT_GAP{100};

struct CheckView {
    std::string name;           // "not black", "not frozen", "contrast"
    std::optional<bool> passed; // the latest frame passed it; none: not run, no frame yet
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
    // boards: the most boards of the run; they are numbered 1 to boards.
    explicit ViewServer(unsigned boards = 512);
    // Serves the page to the holder of key only (before start(); PageServer).
    void require_owner_key(std::string key);
    ViewServer(const ViewServer &) = delete;
    ViewServer &operator=(const ViewServer &) = delete;

    // Serves on host:port (0: a free port). Returns the bound port, or -errno when the address
    // cannot be bound.
    int start(const std::string &host, int port);
    // Ends the page streams and stops serving. Also done when the server goes away.
    void stop();

    // Any thread, several at once. pixels: width x height bytes, copied. Nothing is sent from
    // here: the pages' streams ask for what changed when they are due. Each board has a lock
    // of its own, so that the boards' threads do not wait for one another.
    // checks: those the board's frames will be judged by, none of them run yet.
    void board_connected(unsigned board, const std::string &peer,
                         std::vector<CheckView> checks = {});
    void frame_received(const BoardView &view, std::span<const std::uint8_t> pixels);
    void board_finished(unsigned board, const std::string &outcome);

  private:
    struct Board {
        mutable std::mutex mutex;
        bool connected = false;
        BoardView view;
        std::vector<std::uint8_t> pixels;
        std::uint64_t changed = 0; // the version of its last change
    };
    // Board `board`, or null beyond the run's boards.
    Board *find(unsigned board) const;
    // Changes board `board` (none beyond the run's boards) under its lock, as connected, and
    // counts the change for the pages.
    template <class Change> void update(unsigned board, const Change &change);
    void add_routes();
    // The boards changed after version seen (every board for 0), for the page's events.
    nlohmann::json boards_json(std::uint64_t seen) const;
    tobrin::web::EventChannel::Changes changes_since(std::uint64_t seen) const;

    std::vector<std::unique_ptr<Board>> boards_; // [board - 1], made at the start
    std::atomic<std::uint64_t> version_{1}; // of the latest change; a new page has seen none (0)
    tobrin::web::PageServer page_;          // last: stops before the boards its routes read go away
};

} // namespace pcapp::view_web
