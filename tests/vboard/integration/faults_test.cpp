// Absent devices and fault rules: the operations they name fail as told, in the trace too.
#include "vboard_run.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using namespace vboardtest;

// A failed open does not end the probe: it prints the error, goes on to the next step and still
// exits with 0. The panel, which is not named, opens as usual.
TEST_F(VboardRun, AbsentDeviceFailsToOpenWithEnoent)
{
    auto r =
        run({"--absent", "cmos", "--absent", "codec"}, {"open:cmos", "open:codec", "open:lcd"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "open cmos -1 ENOENT\nopen codec -1 ENOENT\nopen lcd 0\n");
    auto opens = trace().of("cmos", "open");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0]["errno"], "ENOENT");
}

// In a rule, after=N lets the first N matching operations pass and times=N limits how many fail
// after that. In the first case, after=1:times=2 over four reads gives pass, fail, fail, pass.
// Without times the rule keeps failing, and without errno the error is EIO.
TEST_F(VboardRun, FaultRulesFailTheOperationsTheyName)
{
    // The second case names its operation by this number instead of by DIPSW_READ, and must hit
    // the same ioctl while leaving HUHU_SET_LED alone.
    const std::string dip = "ioctl lcd 0x80027850";
    struct Case {
        std::vector<std::string> rules;
        std::vector<std::string> steps;
        // One line for each step. A switch read that fails shows ffff where a successful one shows
        // 0000, so a failure must not hand over the board's value.
        std::vector<std::string> out; // the probe's lines
    } cases[] = {
        {{"lcd:DIPSW_READ:errno=EINVAL:after=1:times=2"},
         {"open:lcd", "ioctl:lcd:DIPSW_READ", "ioctl:lcd:DIPSW_READ", "ioctl:lcd:DIPSW_READ",
          "ioctl:lcd:DIPSW_READ"},
         {"open lcd 0", dip + " 0 0000", dip + " -1 EINVAL ffff", dip + " -1 EINVAL ffff",
          dip + " 0 0000"}},
        {{"lcd:0x80027850"},
         {"open:lcd", "ioctl:lcd:DIPSW_READ", "ioctl:lcd:HUHU_SET_LED:0100",
          "ioctl:lcd:DIPSW_READ"},
         {"open lcd 0", dip + " -1 EIO ffff", "ioctl lcd 0x40027840 0", dip + " -1 EIO ffff"}},
        // Two rules on one operation: the first that fails it decides, in the order given.
        {{"lcd:DIPSW_READ:errno=EINVAL:times=1", "lcd:DIPSW_READ:errno=EBUSY:times=1"},
         {"open:lcd", "ioctl:lcd:DIPSW_READ", "ioctl:lcd:DIPSW_READ", "ioctl:lcd:DIPSW_READ"},
         {"open lcd 0", dip + " -1 EINVAL ffff", dip + " -1 EBUSY ffff", dip + " 0 0000"}},
        {{"cmos:CCM_START:errno=EBUSY"},
         {"open:cmos", "ioctl:cmos:CCM_START:0000000000007800"},
         {"open cmos 0", "ioctl cmos 0xc0086e00 -1 EBUSY 0000000000007800"}},
        {{"codec:open:errno=EACCES:times=1"},
         {"open:codec", "open:codec"},
         {"open codec -1 EACCES", "open codec 0"}},
        {{"lcd:close:errno=EIO"}, {"open:lcd", "close:lcd"}, {"open lcd 0", "close lcd -1 EIO"}},
        {{"codec:write:errno=ENOSPC"},
         {"open:codec", "write:codec:0102"},
         {"open codec 0", "write codec -1 ENOSPC"}},
        // The panel refuses reads itself (EINVAL); the rule fails the second with EIO.
        {{"lcd:read:after=1"},
         {"open:lcd", "read:lcd:4", "read:lcd:4"},
         {"open lcd 0", "read lcd -1 EINVAL hash=cbf29ce484222325",
          "read lcd -1 EIO hash=cbf29ce484222325"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> options{"--clock", "virtual"};
        std::string shown;
        // Each rule gets its own --fault, in the order listed; the case with two rules on one
        // operation depends on that order.
        for (const auto &rule : c.rules) {
            options.push_back("--fault");
            options.push_back(rule);
            shown += rule + " ";
        }
        SCOPED_TRACE(shown);
        auto r = run(options, c.steps);
        // The probe exits with 0 even when its steps fail, so the failures show only in its output
        // and in the trace.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_of(r.out), c.out);
        // Every failure is in the trace with its errno.
        std::size_t failed_lines = 0, failed_out = 0;
        // All devices' records are counted, not just those of the device in the rule, so a stray
        // failure elsewhere breaks the match.
        for (const auto &j : trace().records)
            failed_lines += j.contains("errno") ? 1 : 0;
        // Errors the device gives by itself count too: the last case has the panel's EINVAL and
        // the rule's EIO, so two on both sides.
        for (const auto &line : c.out)
            failed_out += line.find(" -1 E") != std::string::npos ? 1 : 0;
        EXPECT_EQ(failed_lines, failed_out);
    }
}

} // namespace
