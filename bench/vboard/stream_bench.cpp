// The board's side of the stream, side by side in the same run, over several rounds:
//
//   frame rate: vemo on vboard (--camera-fps 0) beside the same vemo with vboard's board and
//   models in its own process (the in-process board, libvboard_inprocess_board.so), both
//   streaming to pcapp (--checks none);
//   CPU: vboard and vemo streaming the default camera at 30 frames a second on the real
//   clock, in cores, from /proc/PID/stat (utime + stime) over a stretch of the stream.
//
//   vboard_stream_bench [--rounds N] [--frames N] [--cpu-seconds S] [--only fps|cpu]
//
// Exit status 0 when every figure was measured (met or not), 1 when a stream failed.
#include "pcapp_runner.h"
#include "process_runner.h"
#include "ratio_rounds.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using namespace std::chrono_literals;

// vemo connects to port 20000 of its PC address: loopback addresses of the benchmark's own,
// so that programs on 127.0.0.1:20000 do not meet it.
const std::string RATE_ADDRESS = "127.0.0.6";
const std::string CPU_ADDRESS = "127.0.0.7";
// The operator's entries: the camera menu, the PC stream, start; back to the menu and quit.
const std::string STREAM_ENTRIES = "1\n2\n1\n0\n0\n#\n";

struct Options {
    int rounds = 5;
    int frames = 5000;
    double cpu_seconds = 4;
    std::string only;
};

// pcapp on address:20000 for one board, once the port is free (another run may still hold
// it a moment).
std::unique_ptr<pcapp_test::PcappRun> start_pcapp(const std::string &address,
                                                  std::vector<std::string> args)
{
    args.insert(args.begin(), {"--listen", address + ":20000", "--boards", "1"});
    const auto until = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        auto pcapp = std::make_unique<pcapp_test::PcappRun>(args);
        if (pcapp->port() != 0)
            return pcapp;
        pcapp->wait(5s);
        if (std::chrono::steady_clock::now() > until)
            return nullptr;
        std::this_thread::sleep_for(200ms);
    }
}

// pcapp's frames a second from its report; 0 when it did not get them all.
double report_fps(const std::string &path, int frames)
{
    auto j = nlohmann::json::parse(testsupport::read_file(path), nullptr, false);
    if (j.is_discarded() || j["frames"] != frames)
        return 0;
    return j["fps"].get<double>();
}

enum class Board { vboard, in_process };

// Frames a second into pcapp from one board of the kind; 0 when the run failed.
double stream_fps(Board board, int frames)
{
    testsupport::TempDir dir;
    auto pcapp = start_pcapp(RATE_ADDRESS, {"--frames", std::to_string(frames), "--checks", "none",
                                            "--report", dir.file("report.json")});
    if (!pcapp)
        return 0;
    testsupport::RunOptions o;
    o.stdin_text = STREAM_ENTRIES;
    o.timeout = 120s;
    if (board == Board::vboard) {
        testsupport::run_process(
            {VBOARD_BIN, "run", "--camera-fps", "0", "--", VEMO_BIN, "-i", RATE_ADDRESS}, o);
    } else {
        o.env = {"LD_PRELOAD=" + std::string(INPROCESS_BOARD), "VBOARD_INPROCESS_FPS=0"};
        testsupport::run_process({VEMO_BIN, "-i", RATE_ADDRESS}, o);
    }
    pcapp->wait(60s);
    return report_fps(dir.file("report.json"), frames);
}

// false when no round gave a figure.
bool frame_rate_rounds(const Options &opt)
{
    std::vector<double> vs_in_process, boards, in_processes;
    for (int round = 1; round <= opt.rounds; ++round) {
        const double board = stream_fps(Board::vboard, opt.frames);
        const double in_process = stream_fps(Board::in_process, opt.frames);
        std::printf("round %d: vemo on vboard %.0f frames/s, on the in-process board %.0f\n", round,
                    board, in_process);
        std::fflush(stdout);
        if (board > 0 && in_process > 0) {
            vs_in_process.push_back(board / in_process);
            boards.push_back(board);
            in_processes.push_back(in_process);
        }
    }
    if (vs_in_process.empty())
        return false;
    std::printf("medians: vboard_fps %.0f, in_process_fps %.0f\n",
                benchsupport::spread_of(boards).median,
                benchsupport::spread_of(in_processes).median);
    auto a = benchsupport::spread_of(vs_in_process);
    benchsupport::print_spread("frames/s, vemo on vboard (--camera-fps 0) / the same vemo on the "
                               "in-process board",
                               a, "at least 0.8", a.median >= 0.8);
    return true;
}

// utime + stime of a process, in seconds; negative when it is gone.
double cpu_seconds_of(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(f); // utime, stime
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The process id of the child of parent named comm, or -1.
int child_named(int parent, const std::string &comm)
{
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                           "/children");
    for (int pid; children >> pid;) {
        std::ifstream name("/proc/" + std::to_string(pid) + "/comm");
        std::string n;
        if (std::getline(name, n) && n == comm)
            return pid;
    }
    return -1;
}

// Cores that vboard and vemo take while streaming at 30 frames a second: their CPU time over
// cpu_seconds of the stream, after a second to settle. Negative when the run failed.
double streaming_cores(double seconds)
{
    const int frames = static_cast<int>(30 * (seconds + 3));
    auto pcapp = start_pcapp(CPU_ADDRESS, {"--frames", std::to_string(frames), "--checks", "none"});
    if (!pcapp)
        return -1;
    testsupport::RunOptions o;
    o.stdin_text = STREAM_ENTRIES;
    testsupport::BackgroundProcess board({VBOARD_BIN, "run", "--", VEMO_BIN, "-i", CPU_ADDRESS}, o);
    std::this_thread::sleep_for(1500ms);
    const int vemo = child_named(board.pid(), "vemo");
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu_seconds_of(board.pid()) + cpu_seconds_of(vemo);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double c1 = cpu_seconds_of(board.pid()) + cpu_seconds_of(vemo);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const bool ok = vemo > 0 && c0 >= 0 && c1 >= c0;
    pcapp->wait(60s);
    board.wait(30s);
    return ok ? (c1 - c0) / wall : -1;
}

bool cpu_rounds(const Options &opt)
{
    std::vector<double> cores;
    for (int round = 1; round <= opt.rounds; ++round) {
        const double c = streaming_cores(opt.cpu_seconds);
        std::printf("round %d: vboard + vemo %.4f cores\n", round, c);
        std::fflush(stdout);
        if (c >= 0)
            cores.push_back(c);
    }
    if (cores.empty())
        return false;
    auto s = benchsupport::spread_of(cores);
    benchsupport::print_spread("CPU of vboard + vemo streaming the default camera (30 frames/s, "
                               "real clock), cores",
                               s, "at most 0.03", s.median <= 0.03);
    return true;
}

Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--rounds")
            o.rounds = std::max(1, std::stoi(value));
        else if (name == "--frames")
            o.frames = std::max(1, std::stoi(value));
        else if (name == "--cpu-seconds")
            o.cpu_seconds = std::max(0.5, std::stod(value));
        else if (name == "--only")
            o.only = value;
    }
    return o;
}

} // namespace

int main(int argc, char **argv)
{
    const Options opt = parse(argc, argv);
    bool measured = true;
    if (opt.only != "cpu" && !frame_rate_rounds(opt)) {
        std::fprintf(stderr, "vboard_stream_bench: no stream gave a frame rate\n");
        measured = false;
    }
    if (opt.only != "fps" && !cpu_rounds(opt)) {
        std::fprintf(stderr, "vboard_stream_bench: no stream gave a CPU figure\n");
        measured = false;
    }
    return measured ? 0 : 1;
}
