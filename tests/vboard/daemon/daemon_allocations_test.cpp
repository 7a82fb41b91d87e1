// The daemon makes no allocation per frame without a trace: a program that streams frames as
// the board program does (capture, status, frame read, key poll) runs twice on a daemon in
// this process, for few frames and for many; the allocations of the daemon's thread must
// not grow with the frames.
#include "allocation_count.h"
#include "board_on_thread.h"
#include "process_runner.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

// The board program's steps for one frame of its PC stream.
std::vector<std::string> stream_steps(int frames)
{
    std::vector<std::string> steps{"open:lcd", "open:cmos", "ioctl:cmos:CCM_START"};
    for (int i = 0; i < frames; ++i) {
        steps.insert(steps.end(), {"ioctl:cmos:CCM_CAPTURE", "status:cmos:1", "frame:cmos:76800",
                                   "ioctl:lcd:KEYPAD_PEEK_KEY"});
    }
    steps.insert(steps.end(), {"close:cmos", "close:lcd"});
    return steps;
}

// The allocations of the daemon's thread while the program streams frames (a fresh daemon).
std::uint64_t daemon_allocations(int frames)
{
    testsupport::TempDir dir;
    const std::string bus = dir.file("bus");
    vboard::BoardConfig config;
    config.camera.fps = 0;
    config.camera.hash_frames = false; // as without a trace
    std::uint64_t before = 0;
    {
        vboardtest::BoardOnThread daemon(std::move(config), bus, true);
        before = vboardtest::counted_allocations();
        std::vector<std::string> argv{PROBE_BIN};
        const auto steps = stream_steps(frames);
        argv.insert(argv.end(), steps.begin(), steps.end());
        testsupport::RunOptions o;
        // A sanitized program wants its runtime first; the shim comes before it.
        o.env = {"VBOARD_BUS=" + bus, "LD_PRELOAD=" + std::string(SHIM_LIB),
                 "ASAN_OPTIONS=verify_asan_link_order=0"};
        auto r = testsupport::run_process(argv, o);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("frame cmos 76800"), std::string::npos) << r.out.substr(0, 2000);
    }
    return vboardtest::counted_allocations() - before;
}

TEST(DaemonAllocations, NoneAFrameWithoutATrace)
{
    const std::uint64_t few = daemon_allocations(20);
    const std::uint64_t many = daemon_allocations(220);
    EXPECT_GT(few, 0u) << "the count sees the daemon's own allocations (its connections)";
    EXPECT_EQ(many, few) << (static_cast<double>(many) - static_cast<double>(few)) / 200
                         << " allocations a frame";
}

} // namespace
