// A board at its descriptor limit: a program's connection that cannot be accepted waits in
// the backlog, without the board spinning, and is served once a descriptor is free.
#include "vboard_run.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace
{

using namespace vboardtest;

double children_cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    auto s = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// The limit that leaves exactly one descriptor number free beside the open ones: a new
// descriptor takes the lowest free number, and must be below the limit.
unsigned room_for_one_more(const std::vector<unsigned> &open)
{
    for (unsigned limit = 1;; ++limit) {
        unsigned below = 0;
        for (unsigned fd : open)
            below += fd < limit;
        if (below + 1 == limit)
            return limit;
    }
}

class VboardDescriptors : public VboardRun
{
  protected:
    void SetUp() override
    {
        if (std::string(PRLIMIT_BIN).empty())
            GTEST_SKIP() << "prlimit (util-linux) is not installed";
    }

    // vboard run -- sh -c SCRIPT, under a descriptor limit when one is given (soft and hard
    // the same unless a hard one is given too).
    RunResult run_script(const std::string &script, unsigned limit = 0, unsigned hard = 0)
    {
        std::vector<std::string> argv;
        if (limit > 0) {
            argv = {PRLIMIT_BIN,
                    "--nofile=" + std::to_string(limit) + ":" + std::to_string(hard ? hard : limit),
                    "--"};
        }
        argv.insert(argv.end(), {VBOARD_BIN, "run", "--", "/bin/sh", "-c", script});
        RunOptions o;
        o.env = env();
        o.env.push_back("PROBE=" PROBE_BIN);
        o.timeout = std::chrono::seconds(30);
        return testsupport::run_process(argv, o);
    }
};

TEST_F(VboardDescriptors, AConnectionBeyondTheLimitWaitsItsTurn)
{
    // The sanitizers' own checks open pipes: with no descriptor to spare they misreport.
    if (TOBRIN_SANITIZED)
        GTEST_SKIP() << "a sanitized build cannot run with no descriptor to spare";
    // The board's own descriptors, as its program sees them (the program's parent is vboard).
    auto listed = run_script("ls /proc/$PPID/fd");
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::vector<unsigned> numbers;
    for (const auto &line : lines_of(listed.out))
        numbers.push_back(static_cast<unsigned>(std::stoul(line)));
    const unsigned limit = room_for_one_more(numbers);

    // Room for one bus connection: the second program's open waits until the first program,
    // which holds the panel open, has ended 1.5 s later.
    double cpu_before = children_cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    auto r = run_script("$PROBE open:lcd pause & HOLDER=$!; "
                        "(sleep 0.3; $PROBE open:codec close:codec) & "
                        "sleep 1.5; kill $HOLDER; wait",
                        limit);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = children_cpu_seconds() - cpu_before;
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("open lcd 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("open codec 0"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("vboard: cannot accept a connection to the bus now (Too many open "
                         "files); it waits until a descriptor is free"),
              std::string::npos)
        << r.err;
    // Waiting for a descriptor costs no CPU: a retry at once on every failure keeps a core busy.
    EXPECT_LT(cpu, 0.5 * wall) << cpu << " s of CPU in " << wall << " s";
    EXPECT_FALSE(dir_has_boards(boards_.path()));
}

TEST_F(VboardDescriptors, TheProgramGetsTheLimitVboardWasGiven)
{
    // vboard raises its own soft limit to the hard one; the program gets the soft limit back.
    auto r = run_script("ulimit -Sn; ulimit -Hn; grep 'open files' /proc/$PPID/limits", 200, 4000);
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0], "200");
    EXPECT_EQ(lines[1], "4000");
    // "Max open files            4000                 4000                 files"
    std::istringstream board(lines[2].substr(lines[2].find("files") + 5));
    std::string soft, hard;
    board >> soft >> hard;
    EXPECT_EQ(soft, "4000") << lines[2];
    EXPECT_EQ(hard, "4000") << lines[2];
}

} // namespace
