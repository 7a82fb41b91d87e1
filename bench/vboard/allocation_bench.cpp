// Allocations a frame in the board's daemon while vemo streams to a PC: the daemon runs on a
// thread of this program, whose operator new counts what that thread allocates; vemo
// streams few frames and then many, and the difference over the frames between is one
// round's figure. Without a trace (the aim: none) and, for reading, with one.
//
//   vboard_allocation_bench [--rounds N]
//
// Exit status 0 when every figure was measured (met or not), 1 when a stream failed.
#include "allocation_count.h"
#include "board_on_thread.h"
#include "pc_stand_in.h"
#include "process_runner.h"
#include "ratio_rounds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

const std::string PC_ADDRESS = "127.0.0.8";
constexpr int FEW = 20;
constexpr int MANY = 520;

// The daemon's allocations while vemo streams frames to the stand-in PC; -1 when the run
// failed.
double daemon_allocations(int frames, bool trace)
{
    testsupport::TempDir dir;
    const std::string bus = dir.file("bus");
    vboard::BoardConfig config;
    config.camera.fps = 0;
    config.camera.hash_frames = trace; // as vboard sets it
    testsupport::PcStandIn pc(PC_ADDRESS);
    if (!pc.listening())
        return -1;
    config.links[TOBRIN_PC_PORT] =
        *vboard::parse_pc_address(pc.address()); // where vemo's connection goes
    std::vector<testsupport::PcMessage> messages{testsupport::start_message()};
    messages.insert(messages.end(), static_cast<std::size_t>(frames),
                    testsupport::capture_message());
    messages.push_back(testsupport::stop_message());
    std::uint64_t before = 0;
    bool ok = false;
    {
        auto trace_file = trace ? std::make_unique<vboard::Trace>(tobrin::base::UniqueFd(
                                      ::open("/dev/null", O_WRONLY | O_CLOEXEC)))
                                : nullptr;
        vboardtest::BoardOnThread daemon(std::move(config), bus, true, std::move(trace_file));
        before = vboardtest::counted_allocations();
        testsupport::RunOptions o;
        o.stdin_text = "1\n2\n1\n0\n0\n#\n";
        // A sanitized program wants its runtime first; the shim comes before it.
        o.env = {"VBOARD_BUS=" + bus, "LD_PRELOAD=" + std::string(SHIM_LIB),
                 "ASAN_OPTIONS=verify_asan_link_order=0"};
        testsupport::BackgroundProcess vemo({VEMO_BIN, "-i", PC_ADDRESS}, o);
        auto talk = pc.converse(messages, 320 * 240);
        ok = talk.error.empty() && talk.frames.size() == static_cast<std::size_t>(frames) &&
             vemo.wait().status == 0;
    }
    return ok ? static_cast<double>(vboardtest::counted_allocations() - before) : -1;
}

std::vector<double> per_frame(int rounds, bool trace)
{
    std::vector<double> figures;
    for (int round = 1; round <= rounds; ++round) {
        const double few = daemon_allocations(FEW, trace);
        const double many = daemon_allocations(MANY, trace);
        if (few < 0 || many < 0) {
            std::fprintf(stderr, "vboard_allocation_bench: a stream failed\n");
            continue;
        }
        figures.push_back((many - few) / (MANY - FEW));
        std::printf("round %d%s: %.0f allocations for %d frames, %.0f for %d\n", round,
                    trace ? " (trace)" : "", few, FEW, many, MANY);
        std::fflush(stdout);
    }
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 3;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
    const std::vector<double> plain_rounds = per_frame(rounds, false);
    const std::vector<double> traced_rounds = per_frame(rounds, true);
    if (plain_rounds.empty() || traced_rounds.empty()) {
        std::fprintf(stderr, "vboard_allocation_bench: no stream gave a figure\n");
        return 1;
    }
    auto plain = benchsupport::spread_of(plain_rounds);
    auto traced = benchsupport::spread_of(traced_rounds);
    benchsupport::print_spread("allocations a frame in the daemon without a trace", plain,
                               "at most 0", plain.median <= 0);
    std::printf("allocations a frame in the daemon with a trace (for reading): min %.3g, median "
                "%.3g, max %.3g\n",
                traced.min, traced.median, traced.max);
    return 0;
}
