// Running vemo under vboard for the end-to-end tests, and the stand-in PC App.
#include "board_run.h"

#include "ccm.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vemotest
{

// Starts the board program under vboard with a trace file in a temporary directory, then turns the
// finished run into a BoardRun of process result and parsed trace entries. run_on_board() does
// this in one blocking call; BoardSession splits it, starting in the constructor and collecting in
// finish(). Both share the helpers for the command line, the run options and the trace. TestPc is
// the other end of the program's TCP stream: construct it, check listening(), call accept_board(),
// then send and receive.
std::string vboard_path()
{
    return VBOARD_BIN;
}
std::string vemo_path()
{
    return VEMO_BIN;
}

namespace
{

// The "--" divides the two programs' options: what stands before it is for vboard, what follows is
// the program to run and its own arguments. The caller's board options come after the fixed ones.
std::vector<std::string> board_argv(const std::string &trace,
                                    const std::vector<std::string> &board_options,
                                    const std::vector<std::string> &args)
{
    std::vector<std::string> argv{vboard_path(), "run", "--clock", "virtual", "--trace", trace};
    argv.insert(argv.end(), board_options.begin(), board_options.end());
    argv.push_back("--");
    argv.push_back(vemo_path());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

testsupport::RunOptions options_for(const std::string &input, std::chrono::milliseconds timeout)
{
    testsupport::RunOptions o;
    o.stdin_text = input;
    o.timeout = timeout;
#if VEMO_SANITIZED
    // The shim is preloaded beside the sanitizer runtime.
    o.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
#endif
    return o;
}

// The trace holds one JSON value per line. A file that cannot be opened gives an empty list, not a
// failure here.
std::vector<Json> read_trace(const std::string &path)
{
    std::vector<Json> entries;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        // With exceptions turned off a bad line comes back as a discarded value. It fails the test
        // but is left out, so the entries after it can still be examined.
        Json j = Json::parse(line, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << "trace line is not JSON: " << line;
        if (!j.is_discarded())
            entries.push_back(std::move(j));
    }
    return entries;
}

} // namespace

// An empty op matches every operation of the device. An entry that lacks a key counts as having an
// empty text there.
std::vector<Json> BoardRun::of(const std::string &dev, const std::string &op) const
{
    std::vector<Json> r;
    for (const auto &e : trace)
        if (e.value("dev", "") == dev && (op.empty() || e.value("op", "") == op))
            r.push_back(e);
    return r;
}

std::vector<std::string> BoardRun::names(const std::string &dev) const
{
    std::vector<std::string> r;
    for (const auto &e : of(dev)) {
        std::string op = e.value("op", "");
        // An ioctl is listed by its request name, else by its req text, else as "?". The inner
        // lookup runs even when name is present, so a req that is there must be text as well.
        r.push_back(op == "ioctl" ? e.value("name", e.value("req", "?")) : op);
    }
    return r;
}

std::vector<Json> BoardRun::requests(const std::string &dev, const std::string &name) const
{
    std::vector<Json> r;
    for (const auto &e : of(dev, "ioctl"))
        if (e.value("name", "") == name)
            r.push_back(e);
    return r;
}

BoardRun run_on_board(const std::vector<std::string> &board_options,
                      const std::vector<std::string> &args, const std::string &input,
                      std::chrono::milliseconds timeout)
{
    testsupport::TempDir dir;
    std::string trace = dir.file("trace.jsonl");
    BoardRun run;
    run.result = testsupport::run_process(board_argv(trace, board_options, args),
                                          options_for(input, timeout));
    // Not an ASSERT, which cannot be used in a function that returns a value. After a timeout the
    // trace written so far is still read.
    EXPECT_FALSE(run.result.timed_out) << "vemo did not finish; output so far:\n" << run.result.out;
    // Read only after the process has ended, and while dir is still in scope.
    run.trace = read_trace(trace);
    return run;
}

// trace_path_ is built from dir_, which works because the header declares dir_ first. process_ is
// declared last, so it is also destroyed before the directory its trace lies in.
BoardSession::BoardSession(const std::vector<std::string> &board_options,
                           const std::vector<std::string> &args, const std::string &input)
    : trace_path_(dir_.file("trace.jsonl"))
{
    process_.emplace(board_argv(trace_path_, board_options, args),
                     options_for(input, std::chrono::milliseconds{30000}));
}

BoardRun BoardSession::finish(std::chrono::milliseconds timeout)
{
    BoardRun run;
    // Waits first, because the trace is complete only when the process has ended.
    run.result = process_->wait(timeout);
    EXPECT_FALSE(run.result.timed_out) << "vemo did not finish; output so far:\n" << run.result.out;
    run.trace = read_trace(trace_path_);
    return run;
}

// listen_fd_ is set only once bind and listen have both succeeded, so listening() tells whether
// the server can be used.
TestPc::TestPc(const char *address)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    int one = 1;
    // Lets the next test bind the same port while connections of an earlier one are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(CCM_PC_PORT);
    inet_pton(AF_INET, address, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
        // The message is built before close(), which could overwrite errno.
        ADD_FAILURE() << "cannot listen on " << address << ":" << CCM_PC_PORT << ": "
                      << strerror(errno);
        close(fd);
        return;
    }
    listen_fd_ = fd;
}

TestPc::~TestPc()
{
    close_connection();
    if (listen_fd_ >= 0)
        close(listen_fd_);
}

// poll() puts the time limit on accept4(), which would otherwise block. The new connection
// overwrites conn_fd_, so an earlier one has to be closed first.
bool TestPc::accept_board(std::chrono::milliseconds timeout)
{
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1)
        return false;
    conn_fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn_fd_ < 0)
        return false;
    int one = 1;
    // Turns off Nagle's algorithm, which could hold back a small piece and join it with the next;
    // send_split() depends on this.
    setsockopt(conn_fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

// Width and height take two bytes each and stay 0, as does the status: message(3, 1, 2) is 03 01
// 00 00 00 00 02 00.
std::vector<uint8_t> TestPc::message(uint8_t command, uint8_t option, uint8_t setting)
{
    return {command, option, 0, 0, 0, 0, setting, 0};
}

bool TestPc::send(const std::vector<uint8_t> &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // May take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed connection
        // into an error return; a SIGPIPE would end the whole test program.
        ssize_t n = ::send(conn_fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The sizes must add up to the whole message. For 8 bytes, {3, 5} succeeds; {3, 4} sends 7 bytes
// and returns false; {3, 6} sends 3 and stops before the piece that would run past the end.
bool TestPc::send_split(const std::vector<uint8_t> &bytes, const std::vector<size_t> &pieces)
{
    size_t at = 0;
    for (size_t piece : pieces) {
        if (at + piece > bytes.size())
            return false;
        if (!send(std::vector<uint8_t>(bytes.begin() + static_cast<long>(at),
                                       bytes.begin() + static_cast<long>(at + piece))))
            return false;
        at += piece;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return at == bytes.size();
}

std::vector<uint8_t> TestPc::receive(size_t count, std::chrono::milliseconds timeout)
{
    std::vector<uint8_t> got;
    // One deadline covers the whole call, so bytes that trickle in do not extend the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<uint8_t> buf(65536);
    while (got.size() < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{conn_fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) != 1)
            break;
        // Never asks for more than is still wanted, so later bytes stay in the socket for the next
        // call. For a count of 100000 the first read takes at most 65536.
        ssize_t n = recv(conn_fd_, buf.data(), std::min(buf.size(), count - got.size()), 0);
        if (n <= 0)
            break;
        got.insert(got.end(), buf.begin(), buf.begin() + n);
    }
    return got;
}

// An empty vector means that the board closed without sending anything, while nullopt means that
// the wait ended with the connection still open. Bytes received before a timeout are dropped.
std::optional<std::vector<uint8_t>> TestPc::receive_until_closed(std::chrono::milliseconds timeout)
{
    std::vector<uint8_t> got;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<uint8_t> buf(65536);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p{conn_fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) != 1)
            return std::nullopt;
        ssize_t n = recv(conn_fd_, buf.data(), buf.size(), 0);
        if (n == 0)
            return got;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return got; // a reset also ends the connection
        }
        got.insert(got.end(), buf.begin(), buf.begin() + n);
    }
}

void TestPc::close_connection()
{
    if (conn_fd_ >= 0) {
        close(conn_fd_);
        // Marks the connection as gone, so the destructor does not close the number again after it
        // may have been reused.
        conn_fd_ = -1;
    }
}

void TestPc::reset_connection()
{
    if (conn_fd_ >= 0) {
        // Lingering for zero seconds makes close() send a reset and discard unsent data. It has to
        // be set before the close.
        linger l{1, 0};
        setsockopt(conn_fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    close_connection();
}

// High half first, always two digits: 0xa5 gives "a5" and 7 gives "07".
std::string hex(const std::vector<uint8_t> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

} // namespace vemotest
