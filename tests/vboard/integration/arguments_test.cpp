// vboard's command line: bad arguments, the program's own arguments after "--", the help.
#include "vboard_run.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using namespace vboardtest;

TEST(VboardArguments, BadArgumentsGiveAUsageMessageAndStatus2)
{
    struct Case {
        std::vector<std::string> args;
        const char *names; // what the message must name
    } cases[] = {
        {{"run", "--clock", "fast", "--", "true"}, "fast"},
        {{"run", "--fault", "disk:open", "--", "true"},
         "unknown device 'disk' (lcd, cmos or codec)"},
        {{"run", "--fault", "lcd:CCM_START", "--", "true"}, "CCM_START"},
        {{"run", "--fault", "lcd:read:errno=EWHAT", "--", "true"}, "EWHAT"},
        {{"run", "--fault", "lcd:read:times=0", "--", "true"}, "times"},
        {{"run", "--fault", "lcd:read:after=x", "--", "true"}, "after"},
        {{"run", "--absent", "disk", "--", "true"},
         "--absent: unknown device 'disk' (lcd, cmos or codec)"},
        {{"run", "--key", "soon", "--", "true"}, "soon"},
        {{"run", "--key", "1:256", "--", "true"}, "1:256"},
        {{"run", "--key-after-frames", "0", "--", "true"}, "--key-after-frames"},
        {{"run", "--dip", "300", "--", "true"}, "300"},
        {{"run", "--camera-size", "320", "--", "true"}, "320"},
        {{"run", "--camera-size", "320x240,16", "--", "true"}, "320x240,16"},
        {{"run", "--camera-size", "320x240,", "--", "true"}, "320x240,"},
        {{"run", "--camera-status", "1,x", "--", "true"}, "1,x"},
        {{"run", "--camera-fps", "-1", "--", "true"}, "-1"},
        {{"run", "--camera-fps", "fast", "--", "true"}, "fast"},
        {{"run", "--camera-source", "nosuchpattern", "--", "true"}, "nosuchpattern"},
        {{"run", "--camera-source", "missing.png", "--", "true"}, "missing.png"},
        {{"run", "--codec-in", "missing.wav", "--", "true"}, "missing.wav"},
        {{"run", "--read-chunk", "0", "--", "true"}, "--read-chunk"},
        {{"run", "--camera-fps", "0.001", "--", "true"}, "0.001"},
        {{"run", "--trace", "no-such-dir/t.jsonl", "--", "true"}, "no-such-dir/t.jsonl"},
        {{"run", "--shim", "no-such-shim.so", "--", "true"}, "no-such-shim.so"},
        {{"run", "--bogus", "--", "true"}, "--bogus"},
        {{"run"}, "PROGRAM"},
        {{"run", "--key", "1", "--"}, "PROGRAM"},
        {{"press", "256"}, "256"},
        {{"dip", "0x1ff"}, "0x1ff"},
        {{"dip"}, "value"},
        {{"fly"}, "fly"},
        {{}, "subcommand"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv{VBOARD_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const auto &a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        auto r = testsupport::run_process(argv);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("vboard: ", 0), 0u) << r.err;
    }
}

TEST(VboardArguments, EverythingAfterTheDoubleDashIsTheProgramsOwn)
{
    // A repeatable option right before "--" must not take the program's options.
    auto r = testsupport::run_process({VBOARD_BIN, "run", "--absent", "codec", "--key", "1", "--",
                                       "/bin/echo", "-i", "x", "--key", "--"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "-i x --key --\n");
}

TEST(VboardArguments, HelpListsTheCameraPatterns)
{
    auto r = testsupport::run_process({VBOARD_BIN, "run", "--help"});
    EXPECT_EQ(r.status, 0);
    for (const char *name : {"ramp", "bars", "checker", "moving", "counter"})
        EXPECT_NE(r.out.find(name), std::string::npos) << name;
}

} // namespace
