// vboard run --panel and pcapp --view at the programs' boundary: a bad address or one that
// is taken ends the program with a sentence naming it, before anything else runs.
#include "process_runner.h"

#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// A loopback port held open for the length of a test.
class TakenPort
{
  public:
    // Binding to port 0 lets the system pick a free port, which getsockname then reads back into
    // a. If any step fails port_ stays 0, and the tests assert that it is above 0 before they use
    // it.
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

// A program that accepted a bad address could go on serving, so each run is limited to ten seconds
// and the tests for bad addresses check timed_out.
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

// The taken port is known only at run time, so the tests use this for both the argument and the
// address expected in the message.
std::string address_of(const Case &c, const TakenPort &taken)
{
    return std::string(c.address) == "TAKEN" ? "127.0.0.1:" + std::to_string(taken.port())
                                             : c.address;
}

TEST(PanelOption, BadOrTakenAddressEndsVboard)
{
    TakenPort taken;
    ASSERT_GT(taken.port(), 0);
    const Case cases[] = {
        {"nonsense", 2, "vboard: --panel: not ADDR:PORT"},
        {"127.0.0.1:99999", 2, "vboard: --panel: the port '99999' is not a number from 0 to 65535"},
        {":8080", 2, "vboard: --panel: not ADDR:PORT (no address before the colon)"},
        {"board.example:8080", 2,
         "vboard: --panel: the host 'board.example' is not an IP address or localhost"},
        {"TAKEN", 2, "vboard: --panel: cannot listen (Address already in use)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        testsupport::TempDir dir;
        // The program handed to vboard would create this file, so its absence shows that the
        // address was refused before the program started. Each case has its own directory, so no
        // marker carries over from an earlier one.
        const std::string marker = dir.file("ran");
        auto r = testsupport::run_process({VBOARD_BIN, "run", "--panel", address_of(c, taken), "--",
                                           "/bin/sh", "-c", "touch " + marker},
                                          quick());
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, c.status) << r.err;
        // The whole of standard error is compared, so a second line would fail too. The first case
        // expects "vboard: --panel: not ADDR:PORT, got nonsense" and a line end.
        EXPECT_EQ(r.err, std::string(c.says) + ", got " + address_of(c, taken) + "\n");
        EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the program ran";
    }
}

TEST(PanelOption, LocalhostMeansTheLoopbackAddress)
{
    auto r = testsupport::run_process({VBOARD_BIN, "run", "--panel", "localhost:0", "--", "true"},
                                      quick());
    EXPECT_EQ(r.status, 0) << r.err;
    // Port 0 gives a different port on each run, so the search stops at the colon before it.
    EXPECT_NE(r.err.find("vboard: front panel at http://127.0.0.1:"), std::string::npos) << r.err;
    // Both options take localhost here. No board connects, so pcapp ends with status 3 after its
    // short wait, having printed both addresses.
    r = testsupport::run_process({PCAPP_BIN, "--listen", "localhost:0", "--view", "localhost:0",
                                  "--frames", "1", "--wait", "0.2"},
                                 quick());
    EXPECT_EQ(r.status, 3) << "no board came: " << r.err;
    EXPECT_NE(r.err.find("pcapp: live view at http://127.0.0.1:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("pcapp: listening on 127.0.0.1:"), std::string::npos) << r.err;
}

TEST(PanelOption, PortZeroReportsTheBoundAddressBeforeTheProgramRuns)
{
    // The program echoes to standard error, the stream vboard reports on, so the positions of the
    // two texts in r.err show which came first.
    auto r = testsupport::run_process(
        {VBOARD_BIN, "run", "--panel", "127.0.0.1:0", "--", "/bin/sh", "-c", "echo program >&2"},
        quick());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string line = "vboard: front panel at http://127.0.0.1:";
    const auto at = r.err.find(line);
    ASSERT_NE(at, std::string::npos) << r.err;
    // atoi stops at the first character after the digits, so the rest of the output does no harm.
    const int port = std::atoi(r.err.c_str() + at + line.size());
    EXPECT_GT(port, 0);
    EXPECT_LT(at, r.err.find("program"));
}

TEST(ViewOption, BadOrTakenAddressEndsPcapp)
{
    TakenPort taken;
    ASSERT_GT(taken.port(), 0);
    const Case cases[] = {
        {"nonsense", 2, "pcapp: --view: not ADDR:PORT"},
        {"127.0.0.1:", 2, "pcapp: --view: the port '' is not a number from 0 to 65535"},
        {"TAKEN", 2, "pcapp: --view: cannot listen (Address already in use)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        // The --listen address is valid and its port is free to choose, which leaves --view as the
        // only option that can be refused.
        auto r = testsupport::run_process(
            {PCAPP_BIN, "--listen", "127.0.0.1:0", "--view", address_of(c, taken)}, quick());
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, std::string(c.says) + ", got " + address_of(c, taken) + "\n");
        EXPECT_EQ(r.err.find("listening on"), std::string::npos) << "pcapp went on to serve boards";
    }
}

} // namespace
