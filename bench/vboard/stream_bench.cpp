// The board's side of the stream, side by side in the same run, over several rounds:
//
//   frame rate: vemo on vboard (--camera-fps 0) beside the same vemo with vboard's board and
//   models in its own process (the in-process board, libvboard_inprocess_board.so), both
//   streaming to pcapp (--checks none);
//   CPU: vboard and vemo streaming the default camera at 30 frames a second on the real
//   clock, in cores, from /proc/PID/stat (utime + stime) over a stretch of the stream;
//   scale: N boards at once (vemo on vboard, --camera-fps 0) streaming to one pcapp beside
//   N vemo on in-process boards: the aggregate frames a second (pcapp's report) and the CPU
//   of everything a frame (this process's children: the boards, their programs and pcapp).
//
//   vboard_stream_bench [--rounds N] [--frames N] [--cpu-seconds S] [--only fps|cpu|scale]
//                       [--boards N]    (scale: the boards at once, default 4)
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
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using namespace std::chrono_literals;

// vemo connects to port 20000 of its PC address: pcapp listens on a free port of a loopback
// address of the benchmark's own, and the board sends the connection there.
const std::string RATE_ADDRESS = "127.0.0.6";
const std::string CPU_ADDRESS = "127.0.0.7";
const std::string SCALE_ADDRESS = "127.0.0.8";
// The operator's entries: the camera menu, the PC stream, start; back to the menu and quit.
const std::string STREAM_ENTRIES = "1\n2\n1\n0\n0\n#\n";

struct Options {
    int rounds = 5;
    int frames = 5000;
    double cpu_seconds = 4;
    int boards = 4;
    std::string only;
};

// pcapp on a free port of address for boards boards; null when it does not listen.
std::unique_ptr<pcapp_test::PcappRun> start_pcapp(const std::string &address,
                                                  std::vector<std::string> args, int boards = 1)
{
    args.insert(args.begin(), {"--listen", address + ":0", "--boards", std::to_string(boards)});
    auto pcapp = std::make_unique<pcapp_test::PcappRun>(args);
    if (pcapp->port() == 0)
        return nullptr;
    return pcapp;
}

// Where the board sends vemo's connection to the PC App's port: pcapp's address.
std::string pc_of(const std::string &address, pcapp_test::PcappRun &pcapp)
{
    return address + ":" + std::to_string(pcapp.port());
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
    const std::string pc = pc_of(RATE_ADDRESS, *pcapp);
    if (board == Board::vboard) {
        testsupport::run_process({VBOARD_BIN, "run", "--camera-fps", "0", "--pc", pc, "--",
                                  VEMO_BIN, "-i", RATE_ADDRESS},
                                 o);
    } else {
        o.env = {"LD_PRELOAD=" + std::string(INPROCESS_BOARD), "VBOARD_INPROCESS_FPS=0",
                 "VBOARD_INPROCESS_PC=" + pc};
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

// CPU seconds of this process's children that have ended (and of theirs, reaped in turn).
double children_cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    auto seconds = [](const timeval &t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

struct ScaleFigures {
    double fps = 0;          // aggregate, into pcapp
    double cpu_us_frame = 0; // CPU of boards, programs and pcapp a frame
};

// boards boards of the kind streaming frames each to one pcapp at once; fps 0 when it failed.
ScaleFigures scale_run(Board board, int boards, int frames)
{
    testsupport::TempDir dir;
    const double cpu0 = children_cpu_seconds();
    auto pcapp = start_pcapp(SCALE_ADDRESS,
                             {"--frames", std::to_string(frames), "--checks", "none", "--wait",
                              "60", "--report", dir.file("report.json")},
                             boards);
    if (!pcapp)
        return {};
    const std::string pc = pc_of(SCALE_ADDRESS, *pcapp);
    testsupport::RunOptions o;
    o.stdin_text = STREAM_ENTRIES;
    o.env = {"TMPDIR=" + dir.path()};
    if (board == Board::in_process)
        o.env = {"LD_PRELOAD=" + std::string(INPROCESS_BOARD), "VBOARD_INPROCESS_FPS=0",
                 "VBOARD_INPROCESS_PC=" + pc};
    std::vector<std::unique_ptr<testsupport::BackgroundProcess>> running;
    for (int i = 0; i < boards; ++i) {
        std::vector<std::string> argv{VEMO_BIN, "-i", SCALE_ADDRESS};
        if (board == Board::vboard)
            argv.insert(argv.begin(), {VBOARD_BIN, "run", "--camera-fps", "0", "--pc", pc, "--"});
        running.push_back(std::make_unique<testsupport::BackgroundProcess>(argv, o));
    }
    pcapp->wait(120s);
    for (auto &r : running)
        r->wait(30s);
    running.clear();
    const double cpu = children_cpu_seconds() - cpu0;
    ScaleFigures f;
    f.fps = report_fps(dir.file("report.json"), frames * boards);
    if (f.fps > 0)
        f.cpu_us_frame = cpu * 1e6 / (static_cast<double>(frames) * boards);
    return f;
}

bool scale_rounds(const Options &opt)
{
    // The same number of frames in all whatever the boards, at least 200 a board.
    const int frames = std::max(200, opt.frames / opt.boards);
    std::vector<double> ratios, fps_on, fps_in, cpu_on, cpu_in;
    for (int round = 1; round <= opt.rounds; ++round) {
        const ScaleFigures on = scale_run(Board::vboard, opt.boards, frames);
        const ScaleFigures in = scale_run(Board::in_process, opt.boards, frames);
        std::printf("round %d: %d boards, on vboard %.0f frames/s (%.1f us CPU a frame), "
                    "in-process %.0f frames/s (%.1f us)\n",
                    round, opt.boards, on.fps, on.cpu_us_frame, in.fps, in.cpu_us_frame);
        std::fflush(stdout);
        if (on.fps > 0 && in.fps > 0) {
            ratios.push_back(on.fps / in.fps);
            fps_on.push_back(on.fps);
            fps_in.push_back(in.fps);
            cpu_on.push_back(on.cpu_us_frame);
            cpu_in.push_back(in.cpu_us_frame);
        }
    }
    if (ratios.empty())
        return false;
    std::printf("medians: vboard_fps %.0f, in_process_fps %.0f, vboard_cpu_us_a_frame %.1f, "
                "in_process_cpu_us_a_frame %.1f\n",
                benchsupport::spread_of(fps_on).median, benchsupport::spread_of(fps_in).median,
                benchsupport::spread_of(cpu_on).median, benchsupport::spread_of(cpu_in).median);
    auto a = benchsupport::spread_of(ratios);
    const std::string name = "aggregate frames/s, " + std::to_string(opt.boards) +
                             " boards on vboard / as many in-process boards";
    benchsupport::print_spread(name.c_str(), a, "-", true);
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
    testsupport::BackgroundProcess board(
        {VBOARD_BIN, "run", "--pc", pc_of(CPU_ADDRESS, *pcapp), "--", VEMO_BIN, "-i", CPU_ADDRESS},
        o);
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
        else if (name == "--boards")
            o.boards = std::max(1, std::stoi(value));
    }
    return o;
}

} // namespace

int main(int argc, char **argv)
{
    const Options opt = parse(argc, argv);
    bool measured = true;
    if (opt.only == "scale") {
        if (scale_rounds(opt))
            return 0;
        std::fprintf(stderr, "vboard_stream_bench: no run of %d boards gave a frame rate\n",
                     opt.boards);
        return 1;
    }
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
