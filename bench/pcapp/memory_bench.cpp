// pcapp's resident memory over a long stream: boards on loopback stream 1,000,000 frames
// (small ones, so that the run takes seconds) into pcapp with a report, and the program
// prints pcapp's RSS near the start and at the end, its peak, and how long pcapp takes to
// exit after the stop signal. Memory that grew with the frames would show as end >> start.
//
//   pcapp_memory_bench [FRAMES [BOARDS]]      (defaults 1000000 and 4)
#include "loopback.h"
#include "pcapp_runner.h"
#include "process_runner.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace
{

// 32 x 16 makes 512 bytes a frame. main passes the same two numbers to pcapp as --size, and both
// sides must agree, because the frames carry no length of their own.
constexpr unsigned WIDTH = 32, HEIGHT = 16;
constexpr size_t FRAME = WIDTH * HEIGHT;

// Added to by every board thread and polled by main, hence atomic. It counts frames handed whole
// to the socket, so it can run slightly ahead of what pcapp has read.
std::atomic<uint64_t> frames_sent{0};

// A line of /proc/PID/status in KiB ("VmRSS", "VmHWM"); -1 when it cannot be read.
long status_kib(int pid, const std::string &field)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The colon makes the whole field name match. atol skips the blanks and stops at the unit, so
    // "VmRSS:    5120 kB" gives 5120.
    while (std::getline(f, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

void wait_for_frames(uint64_t n)
{
    // The boards keep sending during the sleep, so the count may be past n on return; main
    // therefore reads it again for its figures.
    while (frames_sent < n)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

int main(int argc, char **argv)
{
    const uint64_t frames = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    const unsigned boards = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 4;
    if (frames < 1000 || boards < 1) {
        std::fprintf(stderr, "usage: pcapp_memory_bench [FRAMES (>= 1000) [BOARDS (>= 1)]]\n");
        return 2;
    }
    testsupport::TempDir dir;
    const std::string size = std::to_string(WIDTH) + "x" + std::to_string(HEIGHT);
    pcapp_test::PcappRun pcapp({"--listen", "127.0.0.1:0", "--boards", std::to_string(boards),
                                "--size", size, "--report", dir.file("report.json")});
    uint16_t port = pcapp.port();
    if (port == 0) {
        std::fprintf(stderr, "pcapp did not start: %s\n", pcapp.wait().err.c_str());
        return 1;
    }
    std::vector<std::thread> clients;
    for (unsigned i = 0; i < boards; ++i)
        clients.emplace_back(pcapp_bench::minimal_client, port, FRAME, &frames_sent);

    auto t0 = std::chrono::steady_clock::now();
    wait_for_frames(frames / 100);
    const uint64_t start_frames = frames_sent;
    const long start_rss = status_kib(pcapp.pid(), "VmRSS");
    wait_for_frames(frames);
    const uint64_t end_frames = frames_sent;
    const long end_rss = status_kib(pcapp.pid(), "VmRSS");
    const long peak_rss = status_kib(pcapp.pid(), "VmHWM");
    double streaming_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    auto stop = std::chrono::steady_clock::now();
    pcapp.signal(SIGINT);
    auto r = pcapp.wait(std::chrono::seconds(120));
    double exit_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - stop).count();
    for (auto &t : clients)
        t.join();

    struct stat report {
    };
    stat(dir.file("report.json").c_str(), &report);
    std::printf("pcapp, %u boards, %s frames, a report of every frame\n", boards, size.c_str());
    std::printf("  RSS at start: %8ld KiB after %llu frames\n", start_rss,
                static_cast<unsigned long long>(start_frames));
    std::printf("  RSS at end:   %8ld KiB after %llu frames (%.1f s, %.0f frames/s)\n", end_rss,
                static_cast<unsigned long long>(end_frames), streaming_s,
                static_cast<double>(end_frames) / streaming_s);
    std::printf("  RSS peak:     %8ld KiB\n", peak_rss);
    std::printf("  exit after the stop signal: %.3f s (status %d); report %.1f MiB\n", exit_s,
                r.status, static_cast<double>(report.st_size) / (1024.0 * 1024.0));
    if (r.status != 0)
        std::fprintf(stderr, "%s%s", r.out.c_str(), r.err.c_str());
    return r.status == 0 ? 0 : 1;
}
