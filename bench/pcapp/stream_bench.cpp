// Frames per second into pcapp, each beside what bounds it, both measured in the same round:
//   PcappVsRawLoop       pcapp from one minimal board client, and the raw loop (the limit of
//                        this machine: 8-byte requests, 76,800-byte answers over loopback)
//   VemoVsMinimalClient  pcapp from vemo on the virtual board (--camera-fps 0), and from the
//                        minimal board client
//   ViewWith300Boards    300 minimal board clients into pcapp with --view and a page watching,
//                        and without the view
//   SavingVsNot          pcapp from the minimal board client saving PGM frames (--out), and
//                        the same without saving (figures only: what saving costs the stream)
//   PcappFromMinimalClients/8  eight boards at once beside the raw loop of eight (figures only)
// Each repetition is one round and sets its own `ratio`; run several (--benchmark_repetitions)
// on a busy machine and read the spread.
#include "base/send_all.h"
#include "loopback.h"
#include "pcapp_runner.h"
#include "process_runner.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace pcapp_bench;

namespace
{

constexpr int LOOP_FRAMES = 3000;
constexpr int PCAPP_FRAMES = 3000;
constexpr int VEMO_FRAMES = 1000;
constexpr int VIEW_BOARDS = 300;
constexpr int VIEW_FRAMES = 200; // a board

struct Figure {
    double fps = 0;
    std::string error; // why there is no figure
};

// pcapp's own frames per second, from its report.
Figure report_fps(const std::string &path, int expected_frames)
{
    auto j = nlohmann::json::parse(testsupport::read_file(path), nullptr, false);
    if (j.is_discarded())
        return {0, "pcapp wrote no report"};
    if (j["frames"] != expected_frames)
        return {0, "pcapp received " + j["frames"].dump() + " of " +
                       std::to_string(expected_frames) + " frames"};
    return {j["fps"].get<double>(), {}};
}

// The port of pcapp's live view, from "pcapp: live view at http://ADDR:PORT/".
uint16_t view_port(testsupport::BackgroundProcess &process)
{
    static const std::regex line(R"(live view at http://[^:]+:([0-9]+)/)");
    std::smatch m;
    std::string said;
    bool seen = process.wait_for_output(
        [&](const std::string &, const std::string &err) {
            said = err;
            return std::regex_search(said, m, line);
        },
        std::chrono::seconds(10));
    return seen ? static_cast<uint16_t>(std::stoi(m[1])) : 0;
}

// A page of the live view: reads its event stream until pcapp closes it.
void watch_view(uint16_t port)
{
    int fd = connect_loopback(port);
    if (fd < 0)
        return;
    const std::string request = "GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n";
    tobrin::base::send_all(fd, request.data(), request.size());
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
}

// pcapp serving `boards` minimal board clients, `frames` each, with `extra` options; with
// --view among them a page watches the view throughout.
Figure pcapp_from_minimal_clients(int boards, int frames, std::vector<std::string> extra = {})
{
    testsupport::TempDir dir;
    std::vector<std::string> args{
        "--listen", "127.0.0.1:0",          "--boards", std::to_string(boards),
        "--frames", std::to_string(frames), "--report", dir.file("report.json")};
    args.insert(args.end(), extra.begin(), extra.end());
    const bool view = std::find(extra.begin(), extra.end(), "--view") != extra.end();
    testsupport::BackgroundProcess pcapp([&] {
        std::vector<std::string> argv{pcapp_test::pcapp_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }());
    pcapp.close_stdin();
    std::optional<std::thread> page;
    if (view) {
        uint16_t port = view_port(pcapp);
        if (port == 0)
            return {0, "pcapp's view did not start"};
        page.emplace(watch_view, port);
    }
    static const std::regex listening(R"(listening on .*:([0-9]+)\n)");
    std::smatch m;
    std::string said;
    if (!pcapp.wait_for_output(
            [&](const std::string &, const std::string &err) {
                said = err;
                return std::regex_search(said, m, listening);
            },
            std::chrono::seconds(10)))
        return {0, "pcapp did not start"};
    const auto port = static_cast<uint16_t>(std::stoi(m[1]));
    std::vector<std::thread> clients;
    for (int i = 0; i < boards; ++i)
        clients.emplace_back([port] { minimal_client(port); });
    auto r = pcapp.wait(std::chrono::seconds(300));
    for (auto &t : clients)
        t.join();
    if (page)
        page->join();
    Figure f = report_fps(dir.file("report.json"), boards * frames);
    if (f.error.empty() && r.status != 0)
        f = {0, "pcapp: " + r.err};
    return f;
}

// One round: the reference, then the figure beside it, the round's time as the iteration's.
// Sets both figures and their `ratio`, or skips with the first that has none.
void compare(benchmark::State &state, const char *name, const std::function<Figure()> &figure,
             const char *reference_name, const std::function<Figure()> &reference)
{
    Figure value, base;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        base = reference();
        value = figure();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        for (const Figure *f : {&value, &base})
            if (!f->error.empty())
                return state.SkipWithError(f->error.c_str());
    }
    state.counters[name] = value.fps;
    state.counters[reference_name] = base.fps;
    state.counters["ratio"] = base.fps > 0 ? value.fps / base.fps : 0;
}

Figure raw_loop(int boards)
{
    return {raw_loop_fps(boards, LOOP_FRAMES), {}};
}

void BM_PcappVsRawLoop(benchmark::State &state)
{
    compare(
        state, "pcapp_fps", [] { return pcapp_from_minimal_clients(1, PCAPP_FRAMES); }, "raw_fps",
        [] { return raw_loop(1); });
}

void BM_ViewWith300Boards(benchmark::State &state)
{
    compare(
        state, "view_fps",
        [] {
            return pcapp_from_minimal_clients(VIEW_BOARDS, VIEW_FRAMES, {"--view", "127.0.0.1:0"});
        },
        "no_view_fps", [] { return pcapp_from_minimal_clients(VIEW_BOARDS, VIEW_FRAMES); });
}

void BM_SavingVsNot(benchmark::State &state)
{
    testsupport::TempDir dir;
    compare(
        state, "saving_fps",
        [&] {
            return pcapp_from_minimal_clients(1, PCAPP_FRAMES, {"--out", dir.file("frames")});
        },
        "not_saving_fps", [] { return pcapp_from_minimal_clients(1, PCAPP_FRAMES); });
}

void BM_PcappFromMinimalClients(benchmark::State &state)
{
    const int boards = static_cast<int>(state.range(0));
    const std::string threads = std::to_string(state.range(1));
    compare(
        state, "pcapp_fps",
        [&] {
            return pcapp_from_minimal_clients(boards, PCAPP_FRAMES, {"--threads", threads});
        },
        "raw_fps", [&] { return raw_loop(boards); });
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

// vemo on the virtual board connects to port 20000 of its PC address (-i): pcapp listens on a
// free port of a loopback address of the benchmark's own, and the board sends the connection
// there (vboard run --pc).
const std::string PC_ADDRESS = "127.0.0.4";

// pcapp from vemo on the virtual board, the camera as fast as it goes.
Figure pcapp_from_vemo(int frames)
{
    testsupport::TempDir dir;
    std::string image = write_test_image(dir);
    pcapp_test::PcappRun pcapp(std::vector<std::string>{
        "--listen", PC_ADDRESS + ":0", "--frames", std::to_string(frames), "--checks",
        "black,contrast", "--report", dir.file("report.json")});
    if (pcapp.port() == 0)
        return {0, "pcapp could not listen on " + PC_ADDRESS};
    testsupport::RunOptions opts;
    opts.stdin_text = "1\n2\n1\n0\n0\n#\n";
    testsupport::BackgroundProcess vemo({VBOARD_BIN, "run", "--camera-source", image,
                                         "--camera-size", "320x240", "--camera-fps", "0", "--pc",
                                         PC_ADDRESS + ":" + std::to_string(pcapp.port()), "--",
                                         VEMO_BIN, "-i", PC_ADDRESS},
                                        opts);
    auto r = pcapp.wait(std::chrono::seconds(300));
    vemo.wait(std::chrono::seconds(20));
    Figure f = report_fps(dir.file("report.json"), frames);
    if (f.error.empty() && r.status != 0)
        f = {0, "pcapp: " + r.err};
    return f;
}

void BM_VemoVsMinimalClient(benchmark::State &state)
{
    compare(
        state, "vemo_fps", [] { return pcapp_from_vemo(VEMO_FRAMES); }, "minimal_fps",
        [] {
            return pcapp_from_minimal_clients(1, VEMO_FRAMES, {"--checks", "black,contrast"});
        });
}
BENCHMARK(BM_VemoVsMinimalClient)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

} // namespace

BENCHMARK(BM_PcappVsRawLoop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewWith300Boards)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavingVsNot)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// Second argument: pcapp --threads (0: one per board up to the core count).
BENCHMARK(BM_PcappFromMinimalClients)
    ->Args({8, 1})
    ->Args({8, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
