// vboard run --panel and pcapp --view at the programs' boundary: a bad address or one that
// is taken ends the program with a sentence naming it, before anything else runs; a port
// alone is served on the loopback address; the panel's actions need the key that the
// board keeps in its private directory.
#include "process_runner.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <set>
#include <span>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

// A loopback port held open for the length of a test.
class TakenPort
{
  public:
    // Binding to port 0 lets the kernel choose a free port, and getsockname then writes the chosen
    // one over the 0 in the address. If a step fails, port_ stays 0, which expect_each_refused
    // asserts against before it uses the port.
    TakenPort()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            listen(fd_, 1) == 0 && getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~TakenPort()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// Limits for programs that should end by themselves: one that wrongly accepts an address and goes
// on serving is reported as timed out instead of holding up the test.
testsupport::RunOptions quick()
{
    testsupport::RunOptions o;
    o.timeout = std::chrono::milliseconds(10000);
    return o;
}

struct Case {
    const char *address; // "TAKEN" stands for 127.0.0.1 and a port in use
    int status;
    const char *says; // the whole message before ", got ADDRESS"
};

// Each address of the table refused at once, with its status and its whole message, by the
// program that `run` starts with it ("TAKEN" as a port that is in use while it runs).
void expect_each_refused(std::span<const Case> cases,
                         const std::function<testsupport::RunResult(const std::string &)> &run)
{
    // Lives until the loop is done, so the port is still occupied while run has its program try to
    // listen on it.
    TakenPort taken;
    ASSERT_GT(taken.port(), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        const std::string address = std::string(c.address) == "TAKEN"
                                        ? "127.0.0.1:" + std::to_string(taken.port())
                                        : c.address;
        auto r = run(address);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, c.status) << r.err;
        // Compared whole, so a further line on standard error fails the row too. For "nonsense"
        // the text is "vboard: --panel: not ADDR:PORT, got nonsense" and a line end.
        EXPECT_EQ(r.err, std::string(c.says) + ", got " + address + "\n");
    }
}

TEST(PanelOption, BadOrTakenAddressEndsVboard)
{
    // The rows fail at different stages: no colon at all, a port above 65535, nothing before the
    // colon, a host name that is not an address, and last a well-formed address on which listening
    // fails.
    const Case cases[] = {
        {"nonsense", 2, "vboard: --panel: not ADDR:PORT"},
        {"127.0.0.1:99999", 2, "vboard: --panel: the port '99999' is not a number from 0 to 65535"},
        {":8080", 2, "vboard: --panel: not ADDR:PORT (no address before the colon)"},
        {"board.example:8080", 2,
         "vboard: --panel: the host 'board.example' is not an IP address or localhost"},
        {"TAKEN", 2, "vboard: --panel: cannot listen (Address already in use)"},
    };
    expect_each_refused(cases, [](const std::string &address) {
        testsupport::TempDir dir;
        // The marker lies in a directory made anew for this address, so it can exist only if
        // vboard got as far as starting the shell that touches it.
        const std::string marker = dir.file("ran");
        auto r = testsupport::run_process(
            {VBOARD_BIN, "run", "--panel", address, "--", "/bin/sh", "-c", "touch " + marker},
            quick());
        EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the program ran";
        return r;
    });
}

TEST(PanelOption, LocalhostMeansTheLoopbackAddress)
{
    // The program is "true", which ends at once, so the run ends without being told to; port 0
    // avoids clashes with other servers.
    auto r = testsupport::run_process({VBOARD_BIN, "run", "--panel", "localhost:0", "--", "true"},
                                      quick());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("vboard: front panel at http://127.0.0.1:"), std::string::npos) << r.err;
    r = testsupport::run_process({PCAPP_BIN, "--listen", "localhost:0", "--view", "localhost:0",
                                  "--frames", "1", "--wait", "0.2"},
                                 quick());
    // With no board connecting, pcapp gives up after its short wait and exits with 3. Reaching
    // that status shows that both localhost addresses were accepted.
    EXPECT_EQ(r.status, 3) << "no board came: " << r.err;
    EXPECT_NE(r.err.find("pcapp: live view at http://127.0.0.1:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("pcapp: listening on 127.0.0.1:"), std::string::npos) << r.err;
}

TEST(PanelOption, PortZeroReportsTheBoundAddressBeforeTheProgramRuns)
{
    // The program echoes to standard error, the stream that carries the address line, so the
    // positions of the two texts in one capture give their order.
    auto r = testsupport::run_process(
        {VBOARD_BIN, "run", "--panel", "127.0.0.1:0", "--", "/bin/sh", "-c", "echo program >&2"},
        quick());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string line = "vboard: front panel at http://127.0.0.1:";
    const auto at = r.err.find(line);
    ASSERT_NE(at, std::string::npos) << r.err;
    // atoi stops at the first character that is not a digit, so whatever follows the port in the
    // printed address does no harm.
    const int port = std::atoi(r.err.c_str() + at + line.size());
    EXPECT_GT(port, 0);
    EXPECT_LT(at, r.err.find("program"));
}

TEST(PanelOption, QuietLeavesTheTerminalToTheProgramAndTheAddressToList)
{
    // The program's own standard error is all there is on it; vboard list still names the
    // page.
    const std::string vboard = VBOARD_BIN;
    // The list command runs inside the board's own program, while the board is still up and has a
    // page to name. The single quotes keep the path to vboard one word for the shell.
    auto r = testsupport::run_process({VBOARD_BIN, "run", "--quiet", "--panel", "127.0.0.1:0", "--",
                                       "/bin/sh", "-c", "echo program >&2; '" + vboard + "' list"},
                                      quick());
    ASSERT_EQ(r.status, 0) << r.err;
    // An exact match: an address line printed despite --quiet would show up here.
    EXPECT_EQ(r.err, "program\n");
    EXPECT_NE(r.out.find("http://127.0.0.1:"), std::string::npos) << r.out;
    // An error is still said.
    r = testsupport::run_process(
        {VBOARD_BIN, "run", "--quiet", "--panel", "nonsense", "--", "true"}, quick());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vboard: --panel: not ADDR:PORT, got nonsense\n");
}

// The loopback TCP port that process pid listens on (from /proc), once it does; 0 if none.
int loopback_listening_port(int pid)
{
    // Up to 500 rounds with pauses of 10 ms, about five seconds, because the process may not have
    // opened its socket yet.
    for (int i = 0; i < 500; ++i) {
        std::set<std::string> sockets;
        // Errors go into ec instead of being thrown: a descriptor closed between the listing and
        // the reading of its link just gives an empty target.
        std::error_code ec;
        for (const auto &e :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            const auto target = std::filesystem::read_symlink(e.path(), ec).string();
            // A socket's link reads "socket:[12345]": 14 characters, of which the 8 in front and
            // the closing bracket are cut, leaving the inode "12345".
            if (target.rfind("socket:[", 0) == 0)
                sockets.insert(target.substr(8, target.size() - 9));
        }
        std::ifstream tcp("/proc/net/tcp");
        std::string line;
        std::getline(tcp, line); // the column names
        while (std::getline(tcp, line)) {
            // The kernel joins some columns with colons, so each name here takes one field and the
            // inode is the tenth. A local field of "0100007F:1F90" gives "1F90" after its first 9
            // characters, which is port 8080 in hexadecimal. The inode must be among the process's
            // own sockets, or another program's listener could be taken for it.
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            // 0100007F is 127.0.0.1 in the kernel's byte order; 0A is LISTEN.
            if (state == "0A" && local.rfind("0100007F:", 0) == 0 && sockets.count(inode))
                return std::stoi(local.substr(9), nullptr, 16);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Callers assert that the port is above 0, so giving up here ends their test.
    return 0;
}

// The directory of the board named name in the boards' folder under base, once it is there.
std::string board_dir_in(const std::string &base, const std::string &name)
{
    const std::string dir = base + "/vboard/" + name;
    for (int i = 0; i < 500; ++i) {
        // The control entry, not the directory alone, is taken as the sign that the board is
        // there. The wait lasts about five seconds, and an empty path means it never came.
        if (std::filesystem::exists(dir + "/control"))
            return dir;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

TEST(PanelOption, APortAloneServesOnLoopbackAndActionsNeedTheKeyInTheBoardsDirectory)
{
    testsupport::TempDir boards;
    testsupport::RunOptions o;
    // Puts the boards' folder under the temporary directory, where board_dir_in looks for it,
    // apart from boards running elsewhere on the machine.
    o.env = {"XDG_RUNTIME_DIR=" + boards.path()};
    // Port 0 alone: a free port on 127.0.0.1.
    testsupport::BackgroundProcess board({VBOARD_BIN, "run", "--name", "keyed", "--panel", "0",
                                          "--", PROBE_BIN, "open:lcd", "ioctl:lcd:KEYPAD_WAIT_KEY"},
                                         o);
    // Taken from the kernel's tables rather than from vboard's message, so the message can be
    // checked against it at the end. The probe waits for a key, which keeps the board up in the
    // meantime.
    const int port = loopback_listening_port(board.pid());
    ASSERT_GT(port, 0) << "no page on 127.0.0.1";
    const std::string dir = board_dir_in(boards.path(), "keyed");
    ASSERT_FALSE(dir.empty());
    const std::string key_file = dir + "/panel-key";
    std::string key;
    // The port can be open before the key file has been filled, so reading is repeated while it
    // gives nothing.
    for (int i = 0; i < 500 && key.empty(); ++i) {
        key = testsupport::read_file(key_file);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // 32 characters of key and the line end. The line end has to go before the key is used as a
    // header value.
    ASSERT_EQ(key.size(), 33u) << key;
    key.pop_back(); // its line end
    struct stat st {
    };
    ASSERT_EQ(stat(key_file.c_str(), &st), 0);
    // Masked to the permission bits, since st_mode also holds the file type; 0600 lets only the
    // owner read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    httplib::Client page("127.0.0.1", port);
    page.set_read_timeout(std::chrono::seconds(5));
    auto refused = page.Post("/api/key", R"({"code": 6})", "application/json");
    ASSERT_TRUE(refused);
    // Sent without the key header. The next request differs from it only in that header, so the
    // key alone accounts for the change from 403 to 202.
    EXPECT_EQ(refused->status, 403);
    auto taken =
        page.Post("/api/key", {{"X-Action-Key", key}}, R"({"code": 6})", "application/json");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->status, 202);
    // The accepted key press ends the probe's wait, so the board finishes by itself and needs no
    // signal.
    auto r = board.wait(std::chrono::seconds(15));
    EXPECT_EQ(r.status, 0) << r.err;
    // The code 6 that was posted comes back as 0006 in what the program read, so the press went
    // all the way from the page to the program.
    EXPECT_EQ(r.out, "open lcd 0\nioctl lcd 0x80027861 0 0006\n");
    EXPECT_NE(r.err.find("vboard: front panel at http://127.0.0.1:" + std::to_string(port) + "/"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir)) << "the key stayed behind";
}

TEST(ViewOption, APortAloneServesOnLoopback)
{
    testsupport::BackgroundProcess pcapp({PCAPP_BIN, "--listen", "0.0.0.0:0", "--view", "0"});
    const int port = loopback_listening_port(pcapp.pid());
    ASSERT_GT(port, 0) << "no page on 127.0.0.1";
    std::string key;
    ASSERT_TRUE(pcapp.wait_for_output(
        [&](const std::string &, const std::string &err) {
            // Standard error may arrive in pieces. The key is cut out only once the line end after
            // it is there, or a part of it could be taken for the whole.
            const auto at = err.find("/?key=");
            if (at == std::string::npos || err.find('\n', at) == std::string::npos)
                return false;
            // Skips the 6 characters of "/?key=". With the mark at 40 and the line end at 78, the
            // key is 78 - 40 - 6 = 32 characters long.
            key = err.substr(at + 6, err.find('\n', at) - at - 6);
            return true;
        },
        std::chrono::seconds(10)));
    httplib::Client page("127.0.0.1", port);
    page.set_read_timeout(std::chrono::seconds(5));
    auto bare = page.Get("/");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->status, 403) << "the page without its key";
    auto keyed = page.Get("/", {{"X-Action-Key", key}});
    ASSERT_TRUE(keyed);
    EXPECT_EQ(keyed->status, 200);
    // pcapp would go on serving, so it is told to end before its whole standard error is collected
    // and compared with the port found.
    pcapp.send_signal(SIGTERM);
    auto r = pcapp.wait(std::chrono::seconds(15));
    EXPECT_NE(r.err.find("http://127.0.0.1:" + std::to_string(port) + "/"), std::string::npos)
        << r.err;
}

TEST(ViewOption, BadOrTakenAddressEndsPcapp)
{
    const Case cases[] = {
        {"nonsense", 2, "pcapp: --view: not ADDR:PORT"},
        {"127.0.0.1:", 2, "pcapp: --view: the port '' is not a number from 0 to 65535"},
        {"TAKEN", 2, "pcapp: --view: cannot listen (Address already in use)"},
    };
    expect_each_refused(cases, [](const std::string &address) {
        auto r = testsupport::run_process({PCAPP_BIN, "--listen", "127.0.0.1:0", "--view", address},
                                          quick());
        // The boards' address is a good one here, so this line would appear if pcapp opened that
        // side before it had settled the view's address.
        EXPECT_EQ(r.err.find("listening on"), std::string::npos) << "pcapp went on to serve boards";
        return r;
    });
}

} // namespace

namespace
{

// What a command of another user (nobody) prints, run with setpriv.
testsupport::RunResult as_nobody(std::vector<std::string> command)
{
    // Clearing the groups matters because root's supplementary groups would otherwise stay and
    // might open files to the command. The "--" ends setpriv's own options, so those of the
    // command, such as curl's -s, are left to it.
    command.insert(command.begin(),
                   {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    return testsupport::run_process(command, quick());
}

// The skip reason when another user's requests cannot be made here, or empty.
std::string no_other_user()
{
    // Only a privileged process can change to another user, and setpriv would fail for the rest.
    if (geteuid() != 0)
        return "another user's requests need root (setpriv to nobody)";
    for (const char *tool : {"/usr/bin/setpriv", "/usr/bin/curl"})
        if (access(tool, X_OK) != 0)
            return std::string(tool) + " is not installed";
    return {};
}

// The page address a program printed ("... at http://127.0.0.1:PORT/?key=KEY"), once it has.
std::string printed_address(testsupport::BackgroundProcess &program)
{
    std::string address;
    program.wait_for_output(
        [&](const std::string &, const std::string &err) {
            // This wording is common to the "front panel at" line of vboard and the "live view at"
            // line of pcapp, so one helper serves both. The 4 added below skips " at ".
            const auto at = err.find(" at http://127.0.0.1:");
            // If the address has not been printed, end becomes npos as well, so the one check that
            // follows covers both a missing address and an unfinished line.
            const auto end = at == std::string::npos ? at : err.find('\n', at);
            if (end == std::string::npos)
                return false;
            address = err.substr(at + 4, end - at - 4);
            return true;
        },
        std::chrono::seconds(10));
    // Empty when nothing was printed in ten seconds; callers assert on that before they take the
    // address apart.
    return address;
}

// Every route of the page as user nobody, who can reach the port but has not the key: 403,
// and no reply holds the key.
void expect_nothing_for_nobody(const std::string &address, const std::vector<std::string> &gets,
                               const std::vector<std::string> &posts)
{
    const std::string base = address.substr(0, address.find("/?key="));
    const std::string key = address.substr(address.find("?key=") + 5);
    // The search for the key in the replies depends on this: an empty key would be found in any
    // text, and a wrongly cut one might be missed.
    ASSERT_EQ(key.size(), 32u) << address;
    auto check = [&](const std::vector<std::string> &curl) {
        SCOPED_TRACE(curl.back());
        const auto r = as_nobody(curl);
        // curl's -i prints the status line first, so the output must begin with it. A failed
        // connection leaves no such line and does not pass for a refusal. The headers are in the
        // output too, so the search for the key covers them as well as the body.
        EXPECT_EQ(r.out.rfind("HTTP/1.1 403", 0), 0u) << r.out << r.err;
        EXPECT_EQ(r.out.find(key), std::string::npos) << r.out;
    };
    for (const auto &path : gets)
        check({"/usr/bin/curl", "-s", "-i", "--max-time", "5", base + path});
    // One body goes to each POST route. Its line is a shell command that would leave a file behind
    // if the program ever got it, and the front panel's test looks for that file at its end.
    for (const auto &path : posts)
        check({"/usr/bin/curl", "-s", "-i", "--max-time", "5", "-H",
               "Content-Type: application/json", "-d",
               R"({"line": "touch owned-by-nobody", "code": 5, "value": 1})", base + path});
}

} // namespace

TEST(PageOwner, AnotherUserGetsNothingOfTheFrontPanel)
{
    if (const auto why = no_other_user(); !why.empty())
        GTEST_SKIP() << why;
    testsupport::TempDir boards;
    testsupport::RunOptions o;
    o.env = {"XDG_RUNTIME_DIR=" + boards.path()};
    // The program is started in the temporary directory, so a relative "touch owned-by-nobody"
    // would leave its file where the last check looks.
    o.cwd = boards.path();
    // The shell runs whatever line it reads, which turns an accepted console line into a visible
    // file. The sleep after it keeps the program from ending at once.
    testsupport::BackgroundProcess board({VBOARD_BIN, "run", "--name", "owned", "--panel",
                                          "127.0.0.1:0", "--no-preload", "--", "/bin/sh", "-c",
                                          "read line; eval \"$line\"; sleep 5"},
                                         o);
    const std::string address = printed_address(board);
    ASSERT_FALSE(address.empty());
    expect_nothing_for_nobody(
        address,
        {"/", "/index.html", "/panel.js", "/api/state", "/api/lcd", "/api/lcd.png", "/api/events"},
        {"/api/key", "/api/dip", "/api/console"});
    // The page can refuse strangers only as long as they cannot get the key elsewhere, so its file
    // is tried directly as well.
    const auto key_file = as_nobody({"/bin/cat", boards.path() + "/vboard/owned/panel-key"});
    EXPECT_NE(key_file.status, 0) << "nobody read the key: " << key_file.out;

    // The owner opens the printed address: its cookie, then the page.
    const auto r = testsupport::run_process(
        {"/usr/bin/curl", "-s", "-i", "-L", "-b", "", "--max-time", "5", address}, quick());
    // -L follows the redirect and -i prints the head of both replies, so the 303 and the 200 are
    // found in the same output.
    EXPECT_NE(r.out.find("HTTP/1.1 303"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("HTTP/1.1 200"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("<canvas id=\"lcd\""), std::string::npos) << r.out;
    board.close_stdin();
    board.send_signal(SIGTERM);
    // The file is looked for only after the board has ended; before that, a line still on its way
    // to the program could be missed.
    board.wait(std::chrono::seconds(10));
    EXPECT_FALSE(std::filesystem::exists(boards.file("owned-by-nobody")))
        << "a stranger's line reached the program";
}

TEST(PageOwner, AnotherUserGetsNothingOfThePcAppsView)
{
    if (const auto why = no_other_user(); !why.empty())
        GTEST_SKIP() << why;
    testsupport::BackgroundProcess pcapp(
        {PCAPP_BIN, "--listen", "127.0.0.1:0", "--view", "127.0.0.1:0"});
    const std::string address = printed_address(pcapp);
    ASSERT_FALSE(address.empty());
    // No board connects in this test, yet the routes of board 1 must answer 403 like the others,
    // so a stranger cannot tell from the reply whether a board is there. No POST routes are tried.
    expect_nothing_for_nobody(address,
                              {"/", "/view.js", "/api/boards", "/api/boards/1/frame",
                               "/api/boards/1/frame.png", "/api/events"},
                              {});
    const auto r = testsupport::run_process(
        {"/usr/bin/curl", "-s", "-i", "-L", "-b", "", "--max-time", "5", address}, quick());
    // The same address with its key must work for the owner, or the refusals above could come from
    // a page that serves nobody.
    EXPECT_NE(r.out.find("HTTP/1.1 200"), std::string::npos) << r.out;
    pcapp.send_signal(SIGTERM);
    pcapp.wait(std::chrono::seconds(10));
}
