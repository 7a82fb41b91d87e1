// vboard's command line: bad arguments, the program's own arguments after "--", the help.
#include "vboard_run.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using namespace vboardtest;

// Each row is one run of the vboard binary with arguments it must refuse. The program named in the
// rows is true, which would exit with 0, so status 2 can only be vboard's own. Standard error is
// compared whole, so usage text or a second line printed after the message fails the row too.
TEST(VboardArguments, BadArgumentsGiveOneLineInOneFormAndStatus2)
{
    // Every error reads "vboard: WHERE: what is wrong, got VALUE", the value as typed.
    const std::string range = "not SECONDS[:CODE] (SECONDS plain decimal from 0 to 86400, CODE "
                              "0 to 255), got ";
    // This text carries its option name, while range leaves it out and the --key rows put it in
    // front. Both end in "got " so that a row only appends the value. 0.001 is refused because it
    // lies under 0.01, and 1e2 because of its notation alone: as a number, 100 would be in range.
    const std::string fps = "--camera-fps: not 0 or a plain decimal from 0.01 to 1000 (frames a "
                            "second), got ";
    // Most rows about an option of run end in "--", "true", so that a missing program cannot be
    // the error reported instead. A row should break one rule only: 5000x5000 keeps both sides
    // within 65535, so it gets past the check of the form and fails on its 25000000 bytes, more
    // than 16777216. A new check needs a row here with the exact wording.
    struct Case {
        std::vector<std::string> args;
        std::string says; // the line after "vboard: "
    } cases[] = {
        {{"run", "--clock", "fast", "--", "true"}, "--clock: not real or virtual, got fast"},
        {{"run", "--fault", "disk:open", "--", "true"},
         "--fault: unknown device 'disk' (lcd, cmos or codec), got disk:open"},
        {{"run", "--fault", "lcd:CCM_START", "--", "true"},
         "--fault: unknown operation 'CCM_START' of lcd (open, close, read, write, a request "
         "name or 0x number), got lcd:CCM_START"},
        {{"run", "--fault", "lcd:read:errno=EWHAT", "--", "true"},
         "--fault: unknown errno name 'EWHAT', got lcd:read:errno=EWHAT"},
        {{"run", "--fault", "lcd:read:times=0", "--", "true"},
         "--fault: times='0' is not a number of at least 1, got lcd:read:times=0"},
        {{"run", "--fault", "lcd:read:after=x", "--", "true"},
         "--fault: after='x' is not a number, got lcd:read:after=x"},
        {{"run", "--absent", "disk", "--", "true"},
         "--absent: not a device (lcd, cmos or codec), got disk"},
        {{"run", "--key", "soon", "--", "true"}, "--key: " + range + "soon"},
        {{"run", "--key", "1:256", "--", "true"}, "--key: " + range + "1:256"},
        {{"run", "--key", "1e3", "--", "true"}, "--key: " + range + "1e3"},
        {{"run", "--key", "-1", "--", "true"}, "--key: " + range + "-1"},
        {{"run", "--key-after-frames", "0", "--", "true"},
         "--key-after-frames: not N[:CODE] (N at least 1, CODE 0 to 255), got 0"},
        {{"run", "--dip", "300", "--", "true"}, "--dip: not a number from 0 to 255, got 300"},
        {{"run", "--camera-size", "320", "--", "true"},
         "--camera-size: not WxH or a list WxH,WxH,... (each side 0 to 65535), got 320"},
        {{"run", "--camera-size", "320x240,", "--", "true"},
         "--camera-size: not WxH or a list WxH,WxH,... (each side 0 to 65535), got 320x240,"},
        {{"run", "--camera-size", "5000x5000", "--", "true"},
         "--camera-size: the frame size 5000x5000 is larger than 16777216 bytes, got 5000x5000"},
        {{"run", "--camera-status", "1,x", "--", "true"},
         "--camera-status: not a list of numbers 0 to 255 (such as 1,1,2), got 1,x"},
        {{"run", "--camera-fps", "-1", "--", "true"}, fps + "-1"},
        {{"run", "--camera-fps", "fast", "--", "true"}, fps + "fast"},
        {{"run", "--camera-fps", "0.001", "--", "true"}, fps + "0.001"},
        {{"run", "--camera-fps", "1e2", "--", "true"}, fps + "1e2"},
        {{"run", "--camera-source", "nosuchpattern", "--", "true"},
         "--camera-source: not a pattern (ramp, bars, checker, moving, counter) or an image "
         "file, got nosuchpattern"},
        {{"run", "--camera-source", "missing.png", "--", "true"},
         "--camera-source: cannot open the file: No such file or directory, got missing.png"},
        {{"run", "--codec-in", "missing.wav", "--", "true"},
         "--codec-in: cannot open the file: No such file or directory, got missing.wav"},
        {{"run", "--read-chunk", "0", "--", "true"},
         "--read-chunk: not a number of bytes of at least 1, got 0"},
        {{"run", "--read-chunk", "x", "--", "true"},
         "--read-chunk: not a number of bytes of at least 1, got x"},
        {{"run", "--trace", "no-such-dir/t.jsonl", "--", "true"},
         "--trace: cannot write the file (No such file or directory), got no-such-dir/t.jsonl"},
        {{"run", "--trace-only", "disk", "--", "true"},
         "--trace-only: 'disk' is not a device (lcd, cmos, codec) or board, got disk"},
        {{"run", "--trace-only", "lcd,cmos:CCM_NOPE", "--", "true"},
         "--trace-only: 'CCM_NOPE' is not an operation of cmos (open, close, read, write, ioctl, "
         "a request name or a 0x number), got lcd,cmos:CCM_NOPE"},
        {{"run", "--trace-only", "board:read", "--", "true"},
         "--trace-only: 'read' is not an event of the board (sleep, key, dip, connect), got "
         "board:read"},
        {{"run", "--pc", "pc.example:20000", "--", "true"},
         "--pc: the host 'pc.example' is not an IPv4 address or localhost, got pc.example:20000"},
        {{"run", "--pc", "127.0.0.1:0", "--", "true"},
         "--pc: the port 0 is no PC App's (1 to 65535), got 127.0.0.1:0"},
        {{"run", "--mirror-to", "127.0.0.1:0", "--", "true"},
         "--mirror-to: the port 0 is no mirror's (1 to 65535), got 127.0.0.1:0"},
        {{"run", "--mirror-to", "pc.example:20001", "--", "true"},
         "--mirror-to: the host 'pc.example' is not an IPv4 address or localhost, got "
         "pc.example:20001"},
        {{"run", "--timeout", "0", "--", "true"},
         "--timeout: not a plain decimal of seconds above 0 and at most 1000000, got 0"},
        {{"run", "--timeout", "1e3", "--", "true"},
         "--timeout: not a plain decimal of seconds above 0 and at most 1000000, got 1e3"},
        {{"run", "--board-timeout", "-1", "--", "true"},
         "--board-timeout: not a plain decimal of seconds above 0 and at most 1000000, got -1"},
        {{"run", "--shim", "no-such-shim.so", "--", "true"},
         "--shim: cannot read the file (No such file or directory), got no-such-shim.so"},
        // CLI11's own findings, in the same form.
        {{"run", "--bogus", "--", "true"},
         "--bogus: no such option of vboard run (vboard run --help lists them)"},
        {{"--bogus"}, "--bogus: no such option of vboard (vboard --help lists them)"},
        {{"run", "--trace"}, "--trace: needs a value (FILE), got nothing"},
        {{"run", "--dip", "1", "--dip", "2", "--", "true"},
         "--dip: given more than once, got 1 and 2"},
        {{"run", "stray", "--", "true"}, "run: PROGRAM and its arguments go after --, got stray"},
        {{"run"},
         "run: needs PROGRAM after --, got nothing (vboard run [OPTIONS] -- PROGRAM [ARGS...])"},
        {{"run", "--key", "1", "--"},
         "run: needs PROGRAM after --, got nothing (vboard run [OPTIONS] -- PROGRAM [ARGS...])"},
        {{"press", "256"},
         "press: CODE is not a number from 0 to 255 (decimal or 0x hex), got 256"},
        {{"press", "1", "2"}, "press: an argument too many, got 2 (vboard press --help)"},
        {{"dip", "0x1ff"},
         "dip: VALUE is not a number from 0 to 255 (decimal or 0x hex), got 0x1ff"},
        {{"dip"}, "dip: needs VALUE, got nothing"},
        {{"dip", "--board"}, "--board: needs a value (DIR), got nothing"},
        {{"test"}, "test: needs SCENARIO, got nothing"},
        {{"test", "--frob", "s.toml"},
         "test: --frob: no such option of vboard test (vboard test --help lists them)"},
        {{"test", "--trace-collapse", "s.toml"},
         "test: --trace-collapse: not for a scenario, whose expectations read every line of the "
         "trace"},
        {{"fly"}, "not a command (run, test, mirror, list, press or dip), got fly"},
        {{}, "needs a command (run, test, mirror, list, press, dip), got nothing"},
    };
    // The checks in the loop are EXPECTs, so a row that fails does not keep the rows after it from
    // running.
    for (const auto &c : cases) {
        std::vector<std::string> argv{VBOARD_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The rows have no names, so the joined arguments tell a failure's row: the --dip range
        // row shows as "run --dip 300 -- true ".
        std::string shown;
        for (const auto &a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        auto r = testsupport::run_process(argv);
        EXPECT_EQ(r.status, 2) << r.err;
        // The prefix and the newline are added here, once for all rows. The row without arguments
        // thus expects "vboard: needs a command (run, test, mirror, list, press, dip), got
        // nothing" and a line end.
        EXPECT_EQ(r.err, "vboard: " + c.says + "\n");
    }
}

// An output file that cannot be written must stop the run at its start, not after the program has
// done its work. The program here leaves a marker file, and its absence shows that it was never
// started.
TEST(VboardArguments, FilesWrittenAtTheEndAreCheckedBeforeTheProgramRuns)
{
    TempDir dir;
    for (const char *option : {"--lcd-png", "--codec-out", "--trace"}) {
        SCOPED_TRACE(option);
        // Nothing creates the folder "missing", so opening a file in it fails with "No such file
        // or directory" whichever option names it.
        const std::string path = dir.file("missing/out");
        // The three options share one marker name, so if the program runs for one of them, the
        // checks of the later ones fail as well. Look at the first failure.
        const std::string marker = dir.file("ran");
        auto r = testsupport::run_process(
            {VBOARD_BIN, "run", option, path, "--", "/bin/sh", "-c", "touch " + marker});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err, std::string("vboard: ") + option +
                             ": cannot write the file (No such file or directory), got " + path +
                             "\n");
        // Status and message alone would not prove this: vboard could print both after the program
        // had ended. A result of access other than 0 means that the marker is not there.
        EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the program ran";
    }
    // A folder where a file is asked for.
    auto r = testsupport::run_process({VBOARD_BIN, "run", "--lcd-png", dir.path(), "--", "true"});
    // This path exists, so the reason in the message changes to "Is a directory": a check that
    // only looked for the parent folder would let it through.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "vboard: --lcd-png: cannot write the file (Is a directory), got " +
                         dir.path() + "\n");
}

// The program is echo, so its output is the list of arguments it received. --key stands on both
// sides of the first "--": the one before it is vboard's with the value 1, the one after it is
// plain text for echo.
TEST(VboardArguments, EverythingAfterTheDoubleDashIsTheProgramsOwn)
{
    // A repeatable option right before "--" must not take the program's options.
    auto r = testsupport::run_process({VBOARD_BIN, "run", "--absent", "codec", "--key", "1", "--",
                                       "/bin/echo", "-i", "x", "--key", "--"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The last "--" must be printed too: only the first one separates, and later ones are passed
    // on like any other argument.
    EXPECT_EQ(r.out, "-i x --key --\n");
}

TEST(VboardArguments, HelpNamesTheProgramAndWhatValuesTake)
{
    // Asking for help needs no program after "--" and gives status 0, while a bare run is an error
    // with status 2.
    auto r = testsupport::run_process({VBOARD_BIN, "run", "--help"});
    EXPECT_EQ(r.status, 0);
    // These are the pattern names that the message for a bad --camera-source lists, so a pattern
    // added or renamed has to change in both tests.
    for (const char *name : {"ramp", "bars", "checker", "moving", "counter"})
        EXPECT_NE(r.out.find(name), std::string::npos) << name;
    // The program's name, not the path it was started by.
    EXPECT_NE(r.out.find("\nUsage: vboard run [OPTIONS] -- PROGRAM [ARGS...]\n"), std::string::npos)
        << r.out;
    // Each option is searched for together with its value's form, so the help must keep the two on
    // one line with a single space between them.
    for (const char *value : {"--key SECONDS[:CODE]", "--panel [ADDR:]PORT", "--camera-fps FPS",
                              "--clock real|virtual"})
        EXPECT_NE(r.out.find(value), std::string::npos) << value;
    r = testsupport::run_process({VBOARD_BIN, "--help"});
    EXPECT_EQ(r.status, 0);
    // The newline in front ties the match to the start of a line, so a path printed before the
    // name would fail it.
    EXPECT_NE(r.out.find("\nUsage: vboard [OPTIONS] SUBCOMMAND\n"), std::string::npos) << r.out;
}

TEST(VboardArguments, VersionIsTheProjects)
{
    auto r = testsupport::run_process({VBOARD_BIN, "--version"});
    EXPECT_EQ(r.status, 0);
    // TOBRIN_VERSION has to be a string literal, since the compiler joins it to the literals
    // around it. The test therefore holds the version it was built with, and a vboard binary left
    // from a build with another version fails here.
    EXPECT_EQ(r.out, "vboard " TOBRIN_VERSION "\n");
}

} // namespace
