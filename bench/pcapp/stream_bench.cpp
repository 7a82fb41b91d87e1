// Frames per second into pcapp, beside the limit of this machine: a minimal loop of 8-byte
// requests and 76,800-byte answers over loopback, measured in the same run. For one board
// and for eight at once; from minimal clients, and from vemo on the virtual board.
#include "pcapp_runner.h"
#include "process_runner.h"

#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

constexpr size_t FRAME = 320 * 240;
constexpr int LOOP_FRAMES = 3000;
constexpr int PCAPP_FRAMES = 3000;
constexpr int VEMO_FRAMES = 1000;

bool send_all(int fd, const uint8_t *p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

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

int connect_loopback(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{20, 0}; // no benchmark wait lasts for ever
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The board side at its simplest: answer every capture with a frame, alternating between
// two pictures so that no frame is frozen.
void minimal_client(uint16_t port)
{
    int fd = connect_loopback(port);
    if (fd < 0)
        return;
    std::vector<uint8_t> a(FRAME), b(FRAME);
    for (size_t i = 0; i < FRAME; ++i) {
        a[i] = static_cast<uint8_t>(i * 7);
        b[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    uint8_t m[8];
    for (unsigned n = 0; recv_all(fd, m, 8);) {
        if (m[0] == 1)
            break;
        if (m[0] == 0)
            continue;
        if (!send_all(fd, (n++ % 2 ? b : a).data(), FRAME))
            break;
    }
    ::close(fd);
}

// The PC side at its simplest, on its own listening socket: frames requests and answers.
double minimal_loop_fps(int boards, int frames)
{
    std::vector<int> listeners;
    std::vector<uint16_t> ports;
    for (int i = 0; i < boards; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return 0;
        listeners.push_back(fd);
        ports.push_back(ntohs(a.sin_port));
    }
    std::vector<std::thread> clients, servers;
    for (int i = 0; i < boards; ++i)
        clients.emplace_back(minimal_client, ports[static_cast<size_t>(i)]);
    std::vector<int> conns;
    for (int fd : listeners) {
        int c = ::accept(fd, nullptr, nullptr);
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        conns.push_back(c);
    }
    std::atomic<int> done{0};
    auto t0 = std::chrono::steady_clock::now();
    for (int c : conns)
        servers.emplace_back([c, frames, &done] {
            std::vector<uint8_t> frame(FRAME);
            uint8_t capture[8] = {2, 0, 0x40, 0x01, 0xf0, 0x00, 120, 0};
            uint8_t stop[8] = {1, 0, 0, 0, 0, 0, 0, 0};
            int n = 0;
            while (n < frames && send_all(c, capture, 8) && recv_all(c, frame.data(), FRAME))
                ++n;
            send_all(c, stop, 8);
            done += n;
        });
    for (auto &t : servers)
        t.join();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (auto &t : clients)
        t.join();
    for (int fd : conns)
        ::close(fd);
    for (int fd : listeners)
        ::close(fd);
    return s > 0 ? done / s : 0;
}

// pcapp's own frames per second, from its report.
double report_fps(const std::string &path, int expected_frames, std::string &error)
{
    auto j = nlohmann::json::parse(testsupport::read_file(path), nullptr, false);
    if (j.is_discarded()) {
        error = "pcapp wrote no report";
        return 0;
    }
    if (j["frames"] != expected_frames) {
        error = "pcapp received " + j["frames"].dump() + " of " + std::to_string(expected_frames) +
                " frames";
        return 0;
    }
    return j["fps"].get<double>();
}

void set_counters(benchmark::State &state, double fps, double limit)
{
    state.counters["fps"] = fps;
    state.counters["limit_fps"] = limit;
    state.counters["ratio"] = limit > 0 ? fps / limit : 0;
}

void BM_MinimalLoop(benchmark::State &state)
{
    int boards = static_cast<int>(state.range(0));
    double fps = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        fps = minimal_loop_fps(boards, LOOP_FRAMES);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["fps"] = fps;
}

void BM_PcappFromMinimalClients(benchmark::State &state)
{
    int boards = static_cast<int>(state.range(0));
    std::string threads = std::to_string(state.range(1));
    double fps = 0, limit = 0;
    for (auto _ : state) {
        limit = minimal_loop_fps(boards, LOOP_FRAMES);
        testsupport::TempDir dir;
        auto t0 = std::chrono::steady_clock::now();
        pcapp_test::PcappRun pcapp({"--listen", "127.0.0.1:0", "--boards", std::to_string(boards),
                                    "--frames", std::to_string(PCAPP_FRAMES), "--threads", threads,
                                    "--report", dir.file("report.json")});
        uint16_t port = pcapp.port();
        if (port == 0) {
            state.SkipWithError("pcapp did not start");
            break;
        }
        std::vector<std::thread> clients;
        for (int i = 0; i < boards; ++i)
            clients.emplace_back(minimal_client, port);
        auto r = pcapp.wait(std::chrono::seconds(120));
        for (auto &t : clients)
            t.join();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        std::string error;
        fps = report_fps(dir.file("report.json"), boards * PCAPP_FRAMES, error);
        if (!error.empty() || r.status != 0) {
            state.SkipWithError((error.empty() ? r.err : error).c_str());
            break;
        }
    }
    set_counters(state, fps, limit);
}

#if defined(VBOARD_BIN) && defined(VEMO_BIN)
std::string write_test_image(const testsupport::TempDir &dir)
{
    std::string path = dir.file("camera.pgm");
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fprintf(f, "P5\n320 240\n255\n");
    for (size_t i = 0; i < FRAME; ++i)
        std::fputc(static_cast<int>((i % 320) ^ (i / 320)) & 0xff, f);
    std::fclose(f);
    return path;
}

// vemo on the virtual board connects to port 20000 of its PC address: a loopback address of
// the benchmark's own (-i), so that programs on 127.0.0.1:20000 do not meet it.
const std::string kPcAddress = "127.0.0.4";

void BM_PcappFromVemo(benchmark::State &state)
{
    int boards = static_cast<int>(state.range(0));
    double fps = 0, limit = 0;
    for (auto _ : state) {
        limit = minimal_loop_fps(boards, LOOP_FRAMES);
        testsupport::TempDir dir;
        std::string image = write_test_image(dir);
        auto t0 = std::chrono::steady_clock::now();
        // Another program may hold the port for a moment: try again for a while.
        std::optional<pcapp_test::PcappRun> pcapp;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (true) {
            pcapp.emplace(std::vector<std::string>{
                "--listen", kPcAddress + ":20000", "--boards", std::to_string(boards), "--frames",
                std::to_string(VEMO_FRAMES), "--checks", "black,contrast", "--report",
                dir.file("report.json")});
            if (pcapp->port() != 0 || std::chrono::steady_clock::now() > until)
                break;
            pcapp->wait(std::chrono::seconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (pcapp->port() == 0) {
            state.SkipWithError("pcapp could not listen on port 20000");
            break;
        }
        std::vector<std::unique_ptr<testsupport::BackgroundProcess>> vemos;
        testsupport::RunOptions opts;
        opts.stdin_text = "1\n2\n1\n0\n0\n#\n";
        for (int i = 0; i < boards; ++i)
            vemos.push_back(std::make_unique<testsupport::BackgroundProcess>(
                std::vector<std::string>{VBOARD_BIN, "run", "--camera-source", image,
                                         "--camera-size", "320x240", "--camera-fps", "0", "--",
                                         VEMO_BIN, "-i", kPcAddress},
                opts));
        auto r = pcapp->wait(std::chrono::seconds(300));
        for (auto &v : vemos)
            v->wait(std::chrono::seconds(20));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        std::string error;
        fps = report_fps(dir.file("report.json"), boards * VEMO_FRAMES, error);
        if (!error.empty() || r.status != 0) {
            state.SkipWithError((error.empty() ? r.err : error).c_str());
            break;
        }
    }
    set_counters(state, fps, limit);
}
BENCHMARK(BM_PcappFromVemo)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#endif

} // namespace

BENCHMARK(BM_MinimalLoop)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// Second argument: pcapp --threads (0: one per board up to the core count).
BENCHMARK(BM_PcappFromMinimalClients)
    ->Args({1, 0})
    ->Args({8, 1})
    ->Args({8, 0})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
