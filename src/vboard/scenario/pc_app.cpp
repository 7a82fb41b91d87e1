// pcapp as a child process: its report and messages in its own folder.
#include "pc_app.h"

#include "base/replacement_file.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vboard::scenario
{

using tobrin::base::Error;
using tobrin::base::Result;
using tobrin::base::UniqueFd;

namespace
{

// Runs pcapp as a child process and turns its end into a verdict. PcApp::start forks it with its
// output going to files in its folder, then polls the error file until the listening line is there
// or the child has ended. After that ended() is the poll that notices the end, and read_verdict
// fills verdict_ and reason_ from the report, the status and the messages. pid_ is the shared
// state: it is -1 once the child is gone, so ended() and stop() can be called again. The functions
// at the end prepare a run's folder and arguments, and count the pc checks still to come.
constexpr auto LISTEN_WAIT = std::chrono::seconds(10);
// How long stop() lets SIGTERM work before SIGKILL. The destructor calls stop(), so destroying a
// PcApp whose child still runs can block for this long.
constexpr auto STOP_GRACE = std::chrono::seconds(5);

// A file that cannot be opened gives an empty string: start() then just polls again, and in
// read_verdict the JSON parser throws and the status decides.
std::string read_text(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// pcapp's result for an exit status, when its report cannot be read.
std::string result_of_status(int status)
{
    // -1 is no exit status: ended() passes it when the end is known but the status was taken by
    // another reaper.
    switch (status) {
    case 0:
        return "passed";
    case 1:
        return "a frame check failed";
    case 2:
        return "frames could not be saved";
    case 3:
        return "a board failed";
    case -1:
        return "ended without a report";
    default:
        return "ended with status " + std::to_string(status);
    }
}

} // namespace

namespace
{

// pcapp with its messages in out_path and err_path; its pid.
Result<pid_t> fork_pcapp(const std::vector<std::string> &argv, const std::string &folder,
                         const std::string &out_path, const std::string &err_path)
{
    // Through the one writer of outputs: no symlink at their names followed.
    const int out_fd = tobrin::base::open_output_in_place(out_path);
    // out_fd and err_fd keep the negative error code for the message below, while the UniqueFd
    // holds plain -1. The second file is not opened when the first has failed.
    UniqueFd out(out_fd < 0 ? -1 : out_fd);
    const int err_fd = out ? tobrin::base::open_output_in_place(err_path) : out_fd;
    UniqueFd err(err_fd < 0 ? -1 : err_fd);
    // Close-on-exec is not inherited by dup2's copies, so pcapp keeps descriptors 0 to 2 and this
    // one closes at execv.
    UniqueFd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!out || !err || !in)
        return Error{"cannot write the PC App's messages in " + folder + ": " +
                     tobrin::base::output_error_text(!out   ? out_fd
                                                     : !err ? err_fd
                                                            : -errno)};
    // Taken before the fork, so that the child can tell whether its parent is still the same
    // process.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // Linux sends this signal when the thread that forked ends, so start() belongs on a thread
        // that outlives the run. A parent that died before the prctl would send nothing; the
        // getppid check covers that gap.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        dup2(in.get(), STDIN_FILENO);
        dup2(out.get(), STDOUT_FILENO);
        dup2(err.get(), STDERR_FILENO);
        // Blocked and ignored signals survive execv. Without this reset a SIGTERM blocked in
        // vboard would stay blocked in pcapp, and stop() would have to wait out its grace and
        // kill.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD})
            signal(sig, SIG_DFL);
        std::vector<std::string> words = argv;
        // execv wants writable, null-terminated pointers. They point into words, which must not
        // change once they are taken.
        std::vector<char *> v;
        for (auto &a : words)
            v.push_back(a.data());
        v.push_back(nullptr);
        execv(v[0], v.data());
        // Standard error is already pcapp.err here, so start() finds this sentence there and
        // returns it as the reason. _exit leaves the parent's exit handlers and copied stdio
        // buffers alone.
        std::fprintf(stderr, "cannot run %s: %s\n", v[0], std::strerror(errno));
        _exit(127);
    }
    if (pid < 0)
        return Error{"cannot start the PC App: " + std::string(std::strerror(errno))};
    return pid;
}

} // namespace

Result<std::unique_ptr<PcApp>> PcApp::start(const std::string &program,
                                            const std::vector<std::string> &args,
                                            const std::string &folder)
{
    std::string err_path = folder + "/pcapp.err";
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    auto pid = fork_pcapp(argv, folder, folder + "/pcapp.out", err_path);
    if (!pid)
        return Error{pid.message()};
    std::unique_ptr<PcApp> app(new PcApp);
    app->pid_ = *pid;
    // A failed call gives -1; ended() and stop() check for that before they poll the descriptor.
    app->pidfd_.reset(static_cast<int>(syscall(SYS_pidfd_open, *pid, 0)));
    app->folder_ = folder;
    auto until = std::chrono::steady_clock::now() + LISTEN_WAIT;
    while (std::chrono::steady_clock::now() < until) {
        // Looked for before the end is, so a pcapp that listened and ended at once still counts as
        // started; the caller learns of its end from ended().
        if (app->read_address(read_text(err_path)))
            return app;
        if (app->ended()) {
            // Read again, since pcapp may have written more between the first read and its end.
            // With no message, verdict_ serves: ended() has just set it.
            std::string why = read_text(err_path);
            while (!why.empty() && why.back() == '\n')
                why.pop_back();
            return Error{"the PC App did not start: " + (why.empty() ? *app->verdict_ : why)};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Leaving without returning app destroys it, which stops the child that never listened.
    return Error{"the PC App did not listen within 10 s"};
}

bool PcApp::read_address(const std::string &messages)
{
    const std::string said = "pcapp: listening on ";
    auto at = messages.find(said);
    // The file is read while pcapp writes it, so without the newline a port could be cut short.
    // With the line at 0 and its newline at 34, the address is the 34 - 0 - 20 = 14 characters
    // from 20 on.
    auto end = at == std::string::npos ? at : messages.find('\n', at);
    if (end == std::string::npos)
        return false; // not yet, or not the whole line yet
    address_ = messages.substr(at + said.size(), end - at - said.size());
    return true;
}

PcApp::~PcApp()
{
    stop();
}

bool PcApp::ended()
{
    if (pid_ < 0)
        return true;
    int wstatus = 0;
    pid_t r = waitpid(pid_, &wstatus, WNOHANG);
    if (r == pid_) {
        // Cleared as soon as the child is reaped: its number may be used again, and stop() must
        // not signal a stranger.
        pid_ = -1;
        // A death by signal becomes 128 plus its number, as in a shell: SIGTERM, 15, gives 143.
        read_verdict(WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus));
        return true;
    }
    // The running board reaps every child of vboard (it is the program's subreaper): the
    // process descriptor still tells that pcapp has ended, and its report the verdict.
    pollfd p{pidfd_.get(), POLLIN, 0};
    // The zero timeout keeps this a poll that never waits.
    if (r < 0 && errno == ECHILD && pidfd_.get() >= 0 && ::poll(&p, 1, 0) == 1) {
        pid_ = -1;
        read_verdict(-1);
        return true;
    }
    return false;
}

namespace
{

// The first failure of the first board that did not pass, in the report's words.
std::string board_failure(const nlohmann::json &report)
{
    // A board without "passed" counts as passed. One that failed without a message is passed over
    // for the next. Values of a wrong type throw, and read_verdict catches that.
    for (const auto &board : report.value("boards", nlohmann::json::array())) {
        if (board.value("passed", true))
            continue;
        const auto failures = board.value("failures", nlohmann::json::array());
        if (!failures.empty() && failures[0].contains("message"))
            return "board " + std::to_string(board.value("board", 0)) + ": " +
                   failures[0]["message"].get<std::string>();
    }
    return {};
}

// pcapp's last message on standard error, without its name.
std::string last_message(const std::string &err)
{
    // Each match replaces the one before, so the last stays. The 7 characters cut off are "pcapp:
    // ".
    std::string last;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("pcapp: ") && !line.starts_with("pcapp: listening on"))
            last = line.substr(7);
    return last;
}

} // namespace

void PcApp::read_verdict(int status)
{
    try {
        // The report goes before the status. One that is absent, cut short or without "result"
        // throws, and the status names the result instead.
        auto report = nlohmann::json::parse(read_text(folder_ + "/report.json"));
        verdict_ = report.at("result").get<std::string>();
        if (*verdict_ != "passed")
            reason_ = board_failure(report);
    } catch (const nlohmann::json::exception &) {
        verdict_ = result_of_status(status);
    }
    if (*verdict_ != "passed" && reason_.empty())
        reason_ = last_message(read_text(folder_ + "/pcapp.err"));
}

std::vector<std::string> PcApp::files() const
{
    std::vector<std::string> found;
    for (const char *name : {"report.json", "pcapp.err", "pcapp.out"}) {
        std::string path = folder_ + "/" + name;
        if (::access(path.c_str(), F_OK) == 0)
            found.push_back(path);
    }
    return found;
}

void PcApp::stop()
{
    if (pid_ < 0)
        return;
    kill(pid_, SIGTERM);
    auto until = std::chrono::steady_clock::now() + STOP_GRACE;
    // ended() also reads the verdict, so a pcapp that closes down within the grace still gets one.
    while (!ended() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (pid_ >= 0) {
        kill(pid_, SIGKILL);
        int wstatus = 0;
        // This wait blocks until the killed child is reaped. If another reaper had it, the
        // descriptor is waited on instead, for at most 5 s.
        if (waitpid(pid_, &wstatus, 0) < 0 && pidfd_.get() >= 0) {
            pollfd p{pidfd_.get(), POLLIN, 0};
            (void)::poll(&p, 1, 5000);
        }
        pid_ = -1;
    }
}

Result<PcRunFiles> prepare_pc_run(const std::string &folder, int run,
                                  const std::vector<std::string> &pc_args, const Scenario &scenario,
                                  bool keep_files)
{
    auto own = tobrin::base::open_output_folder(folder);
    if (own)
        own = tobrin::base::make_own_folder(*own, "pc-" + std::to_string(run));
    if (!own)
        return Error{"[pc]: " + own.message()};
    PcRunFiles files{own->path, pc_args};
    // The name must stay the one that read_verdict and files() look for.
    files.args.insert(files.args.end(), {"--report", files.folder + "/report.json"});
    bool has_out = false;
    for (const auto &o : scenario.pc)
        has_out = has_out || o.name == "out";
    // An "out" option in the scenario wins over the run's own frames folder.
    if (!has_out && keep_files)
        files.args.insert(files.args.end(), {"--out", files.folder + "/frames"});
    return files;
}

namespace
{

// The pc checks in steps from `from` on.
int pc_checks_in(const std::vector<Step> &steps, std::size_t from)
{
    int n = 0;
    for (std::size_t k = from; k < steps.size(); ++k)
        for (const auto &e : steps[k].expectations)
            n += e.kind == ExpectKind::pc;
    return n;
}

} // namespace

bool another_pc_run_wanted(const Scenario &scenario, std::size_t test_at, std::size_t step_at)
{
    const auto &tests = scenario.tests;
    if (test_at >= tests.size())
        return false;
    int here = pc_checks_in(tests[test_at].steps, step_at);
    int later = 0;
    for (std::size_t k = test_at + 1; k < tests.size(); ++k)
        later += pc_checks_in(tests[k].steps, 0);
    // The run that has just ended serves one check of the test under way, hence the 1 taken off.
    // With here 1 and later 0 the result is 0, no new run; with here 2 and later 0, or here 0 and
    // later 1, it is 1 and a run is wanted.
    return here + later - (here > 0 ? 1 : 0) > 0;
}

} // namespace vboard::scenario
