// The cost of the virtual board's bus: one ioctl through the shim and one 76,800-byte frame
// read, each beside the same bytes over a plain Unix socket pair (a thread echoes them), in
// the same run. Prints the two ratios at the end. The program starts itself again under
// `vboard run` when it is not on a board yet.
#include "bus_protocol.h"
#include "tobrin/camera.h"
#include "tobrin/panel.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// The same exchange as a bus call, without the board: request bytes out, reply bytes back.
class EchoPeer
{
  public:
    EchoPeer(std::size_t request_size, std::size_t reply_size)
        : request_size_(request_size), reply_(reply_size, 0x5a)
    {
        // A stream pair keeps no message boundaries, so both sides find the end of a message by
        // counting bytes. The thread starts only after this call, since it uses fds_[1] at once.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0)
            std::abort();
        thread_ = std::thread([this] { serve(); });
    }
    // The shutdown makes the thread's recv return 0, which ends serve() and lets join() return.
    // The descriptors are closed only after the join, so the thread never works on a closed or
    // reused number.
    ~EchoPeer()
    {
        ::shutdown(fds_[0], SHUT_RDWR);
        thread_.join();
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int fd() const { return fds_[0]; }

  private:
    // Reads one whole request, drops its content and sends the preset reply. The caller must send
    // exactly request_size_ bytes each time: with fewer, this side waits for the rest while the
    // caller waits for its reply.
    void serve()
    {
        std::vector<char> request(request_size_);
        while (recv_all(fds_[1], request.data(), request.size()))
            if (::send(fds_[1], reply_.data(), reply_.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(reply_.size()))
                break;
    }

    // False at the end of the stream or on an error. MSG_WAITALL can still return early, for
    // instance on a signal, hence the loop over what remains.
    static bool recv_all(int fd, char *p, std::size_t n)
    {
        while (n > 0) {
            ssize_t r = ::recv(fd, p, n, MSG_WAITALL);
            if (r <= 0)
                return false;
            p += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }

    std::size_t request_size_;
    std::vector<char> reply_;
    // fds_[0] is the benchmark's end, fds_[1] the thread's.
    int fds_[2];
    std::thread thread_;
};

// Returns true only when the whole request went out and reply_size bytes came back; a short send
// counts as a failure. MSG_NOSIGNAL turns a closed peer into that false instead of a SIGPIPE.
bool bare_round_trip(int fd, const char *request, std::size_t request_size, char *reply,
                     std::size_t reply_size)
{
    if (::send(fd, request, request_size, MSG_NOSIGNAL) != static_cast<ssize_t>(request_size))
        return false;
    std::size_t got = 0;
    while (got < reply_size) {
        // If a first recv brings 50,000 of 76,800 bytes, the next one asks for 26,800 at reply +
        // 50,000.
        ssize_t r = ::recv(fd, reply + got, reply_size - got, MSG_WAITALL);
        if (r <= 0)
            return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

void BM_IoctlThroughShim(benchmark::State &state)
{
    int fd = open(TOBRIN_PANEL_NODE, O_RDWR);
    if (fd < 0) {
        state.SkipWithError("cannot open the panel (not on a board?)");
        return;
    }
    unsigned char word[PANEL_WORD_SIZE];
    // The timer runs from the start of this loop to its end, so opening and closing the panel are
    // not counted. After SkipWithError the loop must be left by hand.
    for (auto _ : state) {
        if (ioctl(fd, DIPSW_READ, word) != 0) {
            state.SkipWithError("DIPSW_READ failed");
            break;
        }
        benchmark::DoNotOptimize(word);
    }
    close(fd);
}
BENCHMARK(BM_IoctlThroughShim);

void BM_IoctlBareSocketPair(benchmark::State &state)
{
    // A DIPSW_READ on the bus: a header out, a header and the 2-byte word back.
    EchoPeer peer(BUS_FRAME_HEADER_SIZE, BUS_FRAME_HEADER_SIZE + PANEL_WORD_SIZE);
    // Both buffers must match the sizes given to the peer. The request can stay zero because the
    // peer does not look at it.
    char request[BUS_FRAME_HEADER_SIZE] = {};
    char reply[BUS_FRAME_HEADER_SIZE + PANEL_WORD_SIZE];
    for (auto _ : state) {
        if (!bare_round_trip(peer.fd(), request, sizeof request, reply, sizeof reply)) {
            state.SkipWithError("socket pair failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_IoctlBareSocketPair);

// Allocated and zero-filled before main, so no timed read pays for that.
std::vector<unsigned char> frame(CCM_MAX_FRAME_SIZE);

void BM_FrameReadThroughShim(benchmark::State &state)
{
    int fd = open(TOBRIN_CAMERA_NODE, O_RDWR);
    unsigned char rec[CCM_CONTROL_SIZE] = {};
    // The ioctl is skipped when open failed, so the close below is needed only when it was
    // CCM_START that failed.
    if (fd < 0 || ioctl(fd, CCM_START, rec) != 0) {
        state.SkipWithError("cannot start the camera (not on a board?)");
        if (fd >= 0)
            close(fd);
        return;
    }
    for (auto _ : state) {
        // The status poll that makes the next frame ready is not timed: only the read is.
        if (ioctl(fd, CCM_GET_STATUS, rec) != 0 || rec[CCM_OFF_STATUS] != CCM_STATUS_READY) {
            state.SkipWithError("no frame ready (the board must run with --camera-fps 0)");
            break;
        }
        auto start = std::chrono::steady_clock::now();
        ssize_t r = read(fd, frame.data(), frame.size());
        auto end = std::chrono::steady_clock::now();
        // Catches a failed read too, as -1 differs from the frame size.
        if (r != static_cast<ssize_t>(frame.size())) {
            state.SkipWithError("short frame read");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    // Counted in 64 bits: 30,000 frames of 76,800 bytes are 2,304,000,000 bytes, past the range of
    // a 32-bit int.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * CCM_MAX_FRAME_SIZE);
    // Also reached after a break in the loop, so a camera that was started is told to stop on
    // those paths too.
    ioctl(fd, CCM_STOP, rec);
    close(fd);
}
// UseManualTime takes the time from SetIterationTime and adds "/manual_time" to the benchmark's
// name, which main needs to look it up.
BENCHMARK(BM_FrameReadThroughShim)->UseManualTime();

void BM_FrameBareSocketPair(benchmark::State &state)
{
    EchoPeer peer(BUS_FRAME_HEADER_SIZE, BUS_FRAME_HEADER_SIZE + CCM_MAX_FRAME_SIZE);
    char request[BUS_FRAME_HEADER_SIZE] = {};
    std::vector<char> reply(BUS_FRAME_HEADER_SIZE + CCM_MAX_FRAME_SIZE);
    for (auto _ : state) {
        // The clock is read around the exchange just as in the shim's benchmark, so both figures
        // carry the same timing overhead.
        auto start = std::chrono::steady_clock::now();
        bool ok = bare_round_trip(peer.fd(), request, sizeof request, reply.data(), reply.size());
        auto end = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError("socket pair failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * CCM_MAX_FRAME_SIZE);
}
BENCHMARK(BM_FrameBareSocketPair)->UseManualTime();

// Keeps the console output and remembers the time of each benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    // A terminal gets the default coloured table; a file or pipe gets the table without colour
    // codes.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // With --benchmark_repetitions the median stands for the benchmark.
        for (const auto &run : runs) {
            // A failed benchmark leaves no entry, so its ratio is not printed.
            if (run.error_occurred)
                continue;
            std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration)
                times[name] = run.GetAdjustedRealTime();
        }
        // Done after the loop, so a median wins wherever it stands among the runs. Repetitions of
        // 900, 950 and 1200 leave 1200 in times, the last one stored, and the median 950 replaces
        // it.
        for (const auto &[name, t] : medians)
            times[name] = t;
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::map<std::string, double> medians;
};

// Gives -1 when either time is absent, as when --benchmark_filter leaves one out, or when the
// divisor is not positive. Times of 12,000 and 4,000 give 3.
double ratio(const RatioReporter &r, const char *shim, const char *bare)
{
    auto a = r.times.find(shim), b = r.times.find(bare);
    if (a == r.times.end() || b == r.times.end() || b->second <= 0)
        return -1;
    return a->second / b->second;
}

} // namespace

int main(int argc, char **argv)
{
    // The program started by vboard must find VBOARD_BUS set, or it would start vboard again.
    if (!std::getenv("VBOARD_BUS")) {
        // Not on a board yet: run this program again under vboard, with the shim.
        std::vector<std::string> args{
            VBOARD_BIN, "run",    "--clock",   "virtual", "--camera-fps",
            "0",        "--shim", VBOARD_SHIM, "--",      "/proc/self/exe"};
        char self[4096];
        // readlink adds no terminating zero; the byte held back here leaves room for it.
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) {
            std::fprintf(stderr, "vboard_bench: cannot find itself: %s\n", std::strerror(errno));
            return 1;
        }
        self[n] = 0;
        // The real path replaces the link because /proc/self/exe names whichever process resolves
        // it, which could be vboard. This must come before the caller's arguments are appended,
        // while the link is still last.
        args.back() = self;
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        // These pointers lead into the strings of args, which must stay unchanged until execv.
        // execv returns only when it fails.
        std::vector<char *> a;
        for (auto &s : args)
            a.push_back(s.data());
        a.push_back(nullptr);
        execv(a[0], a.data());
        std::fprintf(stderr, "vboard_bench: cannot run %s: %s\n", VBOARD_BIN, std::strerror(errno));
        return 1;
    }
    // Initialize removes the flags it knows from argv, so whatever is left is reported as
    // unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The names must equal the registered ones, suffix included, or ratio() finds nothing and the
    // line is left out.
    double ioctl_ratio = ratio(reporter, "BM_IoctlThroughShim", "BM_IoctlBareSocketPair");
    double frame_ratio = ratio(reporter, "BM_FrameReadThroughShim/manual_time",
                               "BM_FrameBareSocketPair/manual_time");
    std::fflush(stdout);
    if (ioctl_ratio > 0)
        std::printf("ioctl through the shim / bare socket pair: %.2fx (aim: under 3x)\n",
                    ioctl_ratio);
    if (frame_ratio > 0)
        std::printf("frame read through the shim / bare socket pair: %.2fx (aim: under 2x)\n",
                    frame_ratio);
    // A missed aim or a skipped benchmark does not change the exit status.
    return 0;
}
