// Boards by name: vboard run --name, vboard list, and vboard press and vboard dip for a
// running board from outside, which reach only a board of this user.
#include "vboard_run.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

using namespace vboardtest;

// The probe waiting for one key, then reading the DIP switches.
std::vector<std::string> waits_for_a_key(const std::vector<std::string> &options)
{
    // The options go before "--", where vboard reads them as its own; what follows is the probe
    // and its steps. The probe blocks in KEYPAD_WAIT_KEY, so a board started with this stays up
    // until a key is pressed.
    std::vector<std::string> argv{VBOARD_BIN, "run"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(),
                {"--", PROBE_BIN, "open:lcd", "ioctl:lcd:KEYPAD_WAIT_KEY", "ioctl:lcd:DIPSW_READ"});
    return argv;
}

// The order carries the test: dip sets the switches while the probe still waits for its key, then
// press releases it, and the DIPSW_READ that follows must see the new value. With press first, the
// probe could read the switches before dip had set them.
TEST_F(VboardRun, PressAndDipReachARunningBoard)
{
    RunOptions o;
    o.env = env();
    testsupport::BackgroundProcess board(waits_for_a_key({"--trace", trace_path()}), o);
    // The open record in the trace shows that the program runs on its board, so the folder checked
    // next exists and dip has a board to find.
    ASSERT_TRUE(wait_for([&] { return trace_has(trace_path(), "\"op\":\"open\""); }));
    const std::string dir = boards_folder(boards_.path()) + "/board-1";
    // Masking with perms::all leaves just the permission bits, which must be exactly 0700.
    EXPECT_EQ((std::filesystem::status(dir).permissions() & std::filesystem::perms::all),
              std::filesystem::perms::owner_all);
    EXPECT_EQ((std::filesystem::status(boards_folder(boards_.path())).permissions() &
               std::filesystem::perms::all),
              std::filesystem::perms::owner_all);
    // dip finds the one board of the user; press is told which.
    auto dip = testsupport::run_process({VBOARD_BIN, "dip", "0x33"}, o);
    EXPECT_EQ(dip.status, 0) << dip.err;
    // Started without o, so the --board path has to be enough to find the board.
    auto press = testsupport::run_process({VBOARD_BIN, "press", "9", "--board", dir});
    EXPECT_EQ(press.status, 0) << press.err;
    auto r = board.wait(std::chrono::seconds(15));
    ASSERT_EQ(r.status, 0) << r.err;
    // The last field is the data in hex: key 9 appears as 0009 and the DIP value 0x33 as 3300.
    EXPECT_EQ(r.out, "open lcd 0\nioctl lcd 0x80027861 0 0009\nioctl lcd 0x80027850 0 3300\n");
    // rfind from position 0 tests a prefix: the board's line comes first on stderr, and whatever
    // follows it is left unchecked.
    EXPECT_EQ(r.err.rfind("vboard: board board-1 in " + dir + "\n", 0), 0u) << r.err;
    auto t = trace();
    ASSERT_EQ(t.of("board", "dip").size(), 1u);
    EXPECT_EQ(t.of("board", "dip")[0]["value"], 0x33);
    EXPECT_FALSE(dir_has_boards(boards_.path()));
}

TEST_F(VboardRun, PressWithoutABoardSaysSo)
{
    RunOptions o;
    o.env = env();
    o.env.push_back("VBOARD_DIR=");
    auto r = testsupport::run_process({VBOARD_BIN, "press"}, o);
    // Having no board is a failure for press, which needs one, but a valid answer for list, which
    // exits with 0 below.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vboard: no board of this user runs (start one with vboard run)\n");
    r = testsupport::run_process({VBOARD_BIN, "list"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "no board of this user runs\n");
}

// Both probes block on a key, so the two boards stay up through the listing and the refused
// requests until the loop at the end presses a key on each by name.
TEST_F(VboardRun, BoardsHaveNamesThatListPressAndDipUse)
{
    RunOptions o;
    o.env = env();
    o.env.push_back("VBOARD_DIR=");
    testsupport::BackgroundProcess named(waits_for_a_key({"--name", "bench-a"}), o);
    // Port 0 lets the system pick a free port, so the listing can be checked just for the address
    // up to the colon. Without --name this board becomes board-1.
    testsupport::BackgroundProcess unnamed(waits_for_a_key({"--panel", "127.0.0.1:0"}), o);
    // A board is listed from the moment its folder exists; its program and panel follow
    // once it has started them, so wait for both boards' programs.
    std::string listed;
    // Counts how often the probe's path occurs in the latest listing, one for each board whose
    // program has started.
    auto programs_listed = [&] {
        std::size_t n = 0;
        for (auto at = listed.find(PROBE_BIN); at != std::string::npos;
             at = listed.find(PROBE_BIN, at + 1))
            ++n;
        return n;
    };
    // Each poll runs list again and overwrites listed, so the checks below work on the listing
    // that met the condition. The space after each name keeps a longer name with the same start
    // from matching.
    ASSERT_TRUE(wait_for([&] {
        listed = testsupport::run_process({VBOARD_BIN, "list"}, o).out;
        return listed.find("bench-a ") != std::string::npos &&
               listed.find("board-1 ") != std::string::npos && programs_listed() == 2;
    })) << listed;
    const auto lines = lines_of(listed);
    ASSERT_EQ(lines.size(), 3u) << listed;
    EXPECT_EQ(lines[0].rfind("NAME ", 0), 0u);
    EXPECT_NE(lines[0].find("PID"), std::string::npos);
    EXPECT_NE(lines[0].find("STARTED"), std::string::npos);
    EXPECT_NE(lines[0].find("PANEL"), std::string::npos);
    EXPECT_NE(lines[0].find("PROGRAM"), std::string::npos);
    EXPECT_EQ(lines[1].rfind("bench-a ", 0), 0u) << "boards by name";
    // bench-a sorts before board-1, so the board with the panel is on the third line, after the
    // heading.
    EXPECT_NE(lines[2].find("http://127.0.0.1:"), std::string::npos) << "its panel's address";

    // Two boards run: a request that does not say which is refused, with the list.
    auto r = testsupport::run_process({VBOARD_BIN, "press", "1"}, o);
    // An ambiguous request exits with 2; the unknown name and the name already in use below exit
    // with 1.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(lines[1]), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("vboard: 2 boards run: say which with --name NAME or --board DIR\n"),
              std::string::npos)
        << r.err;
    // A name no board has.
    r = testsupport::run_process({VBOARD_BIN, "dip", "1", "--name", "bench-b"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vboard: --name: no board of this name runs, got bench-b\n");
    // A name taken by a board that runs.
    r = testsupport::run_process({VBOARD_BIN, "run", "--name", "bench-a", "--", "true"}, o);
    // The program true would exit with 0, so a status of 1 comes from vboard refusing the name.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vboard: --name: a board of this name runs already, got bench-a\n");

    // A board ends once its own probe gets a key, so waiting for the named one after each press
    // shows that the key went to the right board.
    for (auto [name, board] : {std::pair{"bench-a", &named}, std::pair{"board-1", &unnamed}}) {
        SCOPED_TRACE(name);
        r = testsupport::run_process({VBOARD_BIN, "press", "7", "--name", name}, o);
        EXPECT_EQ(r.status, 0) << r.err;
        auto ended = board->wait(std::chrono::seconds(15));
        EXPECT_EQ(ended.status, 0) << ended.err;
        EXPECT_NE(ended.out.find("ioctl lcd 0x80027861 0 0007"), std::string::npos) << ended.out;
        EXPECT_NE(ended.err.find(std::string("vboard: board ") + name + " in " +
                                 boards_folder(boards_.path()) + "/" + name + "\n"),
                  std::string::npos)
            << ended.err;
    }
}

TEST_F(VboardRun, TheProgramKnowsItsBoardsNameAndDirectory)
{
    RunOptions o;
    o.env = env();
    // No shell comes between the test and vboard, so the variables are expanded by the /bin/sh
    // that runs as the board's program, with the values vboard gave it.
    auto r = testsupport::run_process({VBOARD_BIN, "run", "--name", "probe", "--", "/bin/sh", "-c",
                                       "echo \"$VBOARD_NAME $VBOARD_DIR\""},
                                      o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "probe " + boards_folder(boards_.path()) + "/probe\n");
    // $XDG_RUNTIME_DIR, the user's own runtime folder, comes first.
    TempDir runtime;
    // TMPDIR is still set to the other folder, so the path printed below shows which of the two
    // wins.
    o.env = {"TMPDIR=" + boards_.path(), "XDG_RUNTIME_DIR=" + runtime.path()};
    r = testsupport::run_process(
        {VBOARD_BIN, "run", "--", "/bin/sh", "-c", "echo \"$VBOARD_NAME $VBOARD_DIR\""}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "board-1 " + runtime.path() + "/vboard/board-1\n");
}

TEST_F(VboardRun, NamesThatAreNoFileNameAreRefused)
{
    // says is the message after "vboard: --name: ". Control characters are expected as escapes, a
    // tab as \x09, and an empty name as ''. The 65-byte name is one over the limit.
    struct Case {
        std::string name;
        std::string says;
    } cases[] = {
        {"a/b", "may not hold '/', got a/b"},
        {"..", "may not be . or .., got .."},
        {".", "may not be . or .., got ."},
        {"", "may not be empty, got ''"},
        {"tab\there", "may not hold control characters, got tab\\x09here"},
        {"\x1b[2J", "may not hold control characters, got \\x1b[2J"},
        {std::string(65, 'n'), "may have at most 64 bytes, got " + std::string(65, 'n')},
    };
    RunOptions o;
    o.env = env();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        // The same rules hold for naming a new board and for finding one. No board runs here, so
        // status 2 from press, not 1, shows that the name is checked before a board is looked for.
        for (const char *command : {"run", "press"}) {
            std::vector<std::string> argv{VBOARD_BIN, command, "--name", c.name};
            if (std::string(command) == "run")
                argv.insert(argv.end(), {"--", "true"});
            auto r = testsupport::run_process(argv, o);
            EXPECT_EQ(r.status, 2) << command;
            EXPECT_EQ(r.err, "vboard: --name: " + c.says + "\n") << command;
        }
    }
    EXPECT_FALSE(dir_has_boards(boards_.path()));
}

// One running board is made unreachable by changing its folder's mode and, as root, its owner,
// then made private again and reached. The last part does the same to the folder that holds the
// boards.
TEST_F(VboardRun, ABoardOfAnotherUserIsNeverReached)
{
    RunOptions o;
    o.env = env();
    o.env.push_back("VBOARD_DIR=");
    // A directory with a control socket that is not private, given by --board.
    testsupport::BackgroundProcess board(waits_for_a_key({"--name", "mine"}), o);
    const std::string dir = boards_folder(boards_.path()) + "/mine";
    // The folder can exist before its control socket does. Waiting for the socket leaves the mode
    // as the reason for the refusals that follow.
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(dir + "/control"); }));
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    auto r = testsupport::run_process({VBOARD_BIN, "press", "--board", dir}, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vboard: --board: not a board of this user (a private folder of this user "
                     "holding its control socket), got " +
                         dir + "\n");
    r = testsupport::run_process({VBOARD_BIN, "press", "--name", "mine"}, o);
    EXPECT_EQ(r.status, 2) << r.err;
    r = testsupport::run_process({VBOARD_BIN, "press"}, o);
    EXPECT_EQ(r.status, 1) << "a board that is not private is no board of this user: " << r.err;
    // Giving a folder to another user takes root, so other users skip this part. The mode goes
    // back to 0700 first, which leaves the owner as the one thing wrong.
    if (geteuid() == 0) {
        // Private, but another user's.
        ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
        ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
        r = testsupport::run_process({VBOARD_BIN, "press", "--board", dir}, o);
        EXPECT_EQ(r.status, 2) << r.err;
        ASSERT_EQ(chown(dir.c_str(), 0, 0), 0);
    }
    // With its folder private again the same board accepts a key, which also lets its probe finish
    // so that the wait below returns.
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    r = testsupport::run_process({VBOARD_BIN, "press", "--name", "mine"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(board.wait(std::chrono::seconds(15)).status, 0);

    // A boards' folder open to others is not used at all.
    const std::string folder = boards_folder(boards_.path());
    // The board has ended by now, so this tests a new run: it must stop with an error rather than
    // tighten the mode itself or put a board there.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    r = testsupport::run_process({VBOARD_BIN, "run", "--", "true"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "vboard: the boards' folder " + folder + " is open to other users (mode 0777)\n");
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
}

} // namespace
