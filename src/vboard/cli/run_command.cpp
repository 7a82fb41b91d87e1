// `vboard run`: the board's private directory, the event loop, the program as a child
// process with the shim preloaded, signal forwarding and the tidy end.
#include "run_command.h"

#include "base/host_port.h"
#include "base/unique_fd.h"
#include "board_dir.h"
#include "board_panel.h"
#include "bus_server.h"
#include "control_server.h"
#include "media/audio_file.h"
#include "media/image_file.h"
#include "page_url.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vboard
{

namespace
{

constexpr auto kKillGrace = std::chrono::seconds(5);
constexpr const char *kShimName = "libvboard-shim.so";

std::string find_shim(const RunSettings &s)
{
    if (!s.shim.empty())
        return s.shim;
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        auto beside = self.parent_path() / kShimName;
        if (std::filesystem::exists(beside, ec))
            return beside.string();
    }
#ifdef VBOARD_SHIM_BUILD_PATH
    if (std::filesystem::exists(VBOARD_SHIM_BUILD_PATH, ec))
        return VBOARD_SHIM_BUILD_PATH;
#endif
    return {};
}

std::string joined_env(const char *name, const std::string &add, char sep)
{
    const char *old = std::getenv(name);
    if (!old || !old[0])
        return add;
    return std::string(old) + sep + add;
}

// In the child: the environment of the program, then the program itself.
[[noreturn]] void exec_program(const RunSettings &s, const std::string &dir,
                               const std::string &shim, pid_t parent,
                               const std::vector<int> &ignored)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL); // no program outlives its board
    if (getppid() != parent)
        _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The program gets the dispositions vboard was started with.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGPIPE})
        signal(sig,
               std::find(ignored.begin(), ignored.end(), sig) != ignored.end() ? SIG_IGN : SIG_DFL);

    // On the virtual clock a run must repeat exactly, and a request without data may carry
    // an address (the camera's CCM_STOP gets the record's): the program's stack and libraries
    // then stay where they were last time. Where the system refuses, addresses just vary.
    if (s.clock == "virtual") {
        int persona = personality(0xffffffff);
        if (persona != -1)
            (void)personality(static_cast<unsigned long>(persona) | ADDR_NO_RANDOMIZE);
    }

    std::string bus = dir + "/" + kBusSocketName;
    setenv("VBOARD_BUS", bus.c_str(), 1);
    setenv("VBOARD_DIR", dir.c_str(), 1);
    if (!s.no_preload)
        setenv("LD_PRELOAD", joined_env("LD_PRELOAD", shim, ':').c_str(), 1);
    // A sanitized program wants its runtime first; the shim comes before it.
    setenv("ASAN_OPTIONS", joined_env("ASAN_OPTIONS", "verify_asan_link_order=0", ':').c_str(), 1);

    std::vector<char *> argv;
    for (const auto &a : s.command)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "vboard: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
}

// The signals among those vboard handles or passes on that its caller set to be ignored.
std::vector<int> ignored_signals()
{
    std::vector<int> ignored;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        struct sigaction old {
        };
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            ignored.push_back(sig);
    }
    return ignored;
}

tobrin::base::Result<std::unique_ptr<Trace>> open_trace(const std::string &path)
{
    if (path.empty())
        return std::make_unique<Trace>();
    tobrin::base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    std::FILE *f = fd ? fdopen(fd.get(), "w") : nullptr;
    if (!f)
        return tobrin::base::Error{"--trace: cannot write " + path + ": " + std::strerror(errno)};
    fd.release(); // the stream owns it now
    return std::make_unique<Trace>(f);
}

int exit_status_of(int wstatus)
{
    if (WIFEXITED(wstatus))
        return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        return 128 + WTERMSIG(wstatus);
    return 1;
}

// Writes the files asked for at the end of the run; false when one could not be written.
bool write_outputs(const RunSettings &s, const Board &board)
{
    bool ok = true;
    if (!s.lcd_png.empty()) {
        auto r = write_lcd_png(s.lcd_png, board.panel().lcd_bitmap());
        if (!r) {
            std::fprintf(stderr, "vboard: --lcd-png: %s\n", r.message().c_str());
            ok = false;
        }
    }
    if (!s.codec_out.empty()) {
        auto r =
            write_wav_mono(s.codec_out, board.codec().played(), board.codec().config().sample_rate);
        if (!r) {
            std::fprintf(stderr, "vboard: --codec-out: %s\n", r.message().c_str());
            ok = false;
        }
    }
    if (board.trace_error() != 0) {
        std::fprintf(stderr, "vboard: --trace: writing failed: %s\n",
                     std::strerror(-board.trace_error()));
        ok = false;
    }
    return ok;
}

} // namespace

int run_board(const RunSettings &settings)
{
    auto config = board_config_from(settings);
    if (!config) {
        std::fprintf(stderr, "vboard: %s\n", config.message().c_str());
        return 2;
    }
    std::string shim;
    if (!settings.no_preload) {
        shim = find_shim(settings);
        if (shim.empty() || access(shim.c_str(), R_OK) != 0) {
            std::fprintf(stderr, "vboard: cannot find the shim %s (give --shim PATH)\n",
                         shim.empty() ? kShimName : shim.c_str());
            return 2;
        }
        shim = std::filesystem::absolute(shim).string();
    }
    std::optional<tobrin::base::HostPort> panel_address;
    if (!settings.panel.empty()) {
        auto parsed = tobrin::base::parse_host_port(settings.panel);
        if (!parsed) {
            std::fprintf(stderr, "vboard: --panel: '%s' is not ADDR:PORT\n",
                         settings.panel.c_str());
            return 2;
        }
        panel_address = std::move(parsed).value();
    }
    auto trace = open_trace(settings.trace);
    if (!trace) {
        std::fprintf(stderr, "vboard: %s\n", trace.message().c_str());
        return 2;
    }

    remove_stale_board_dirs();
    std::string dir = make_board_dir();
    if (dir.empty()) {
        std::fprintf(stderr, "vboard: cannot make the board's directory: %s\n",
                     std::strerror(errno));
        return 1;
    }

    int status = 1;
    {
        asio::io_context io;
        Board board(io, std::move(config).value(), std::move(trace).value());
        std::unique_ptr<BusServer> bus;
        std::unique_ptr<ControlServer> control;
        try {
            bus = std::make_unique<BusServer>(board, dir + "/" + kBusSocketName);
            control = std::make_unique<ControlServer>(board, dir + "/" + kControlSocketName);
        } catch (const std::system_error &e) {
            std::fprintf(stderr, "vboard: cannot listen in %s: %s\n", dir.c_str(), e.what());
            remove_board_dir(dir);
            return 1;
        }

        // The front panel page: its address is printed before the program starts, so that
        // a person or a test can open it at once.
        std::unique_ptr<panel_web::BoardPanel> panel;
        if (panel_address) {
            panel = std::make_unique<panel_web::BoardPanel>(board);
            const int port = panel->start(panel_address->host, panel_address->port);
            if (port < 0) {
                std::fprintf(stderr, "vboard: --panel: cannot listen on %s\n",
                             settings.panel.c_str());
                panel.reset();
                bus->stop();
                control->stop();
                remove_board_dir(dir);
                return 1;
            }
            std::fprintf(stderr, "vboard: front panel at %s\n",
                         tobrin::web::page_url(panel_address->host, port).c_str());
        }

        // Signals are caught before the program starts, so that none is missed. One that
        // vboard's caller ignores (a shell's background job ignores SIGINT and SIGQUIT)
        // stays ignored, here and in the program.
        std::vector<int> ignored = ignored_signals();
        signal(SIGPIPE, SIG_IGN);
        asio::signal_set signals(io, SIGCHLD);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            if (std::find(ignored.begin(), ignored.end(), sig) == ignored.end())
                signals.add(sig);

        pid_t parent = getpid();
        std::fflush(nullptr);
        pid_t child = fork();
        if (child < 0) {
            std::fprintf(stderr, "vboard: cannot start %s: %s\n", settings.command[0].c_str(),
                         std::strerror(errno));
            bus->stop();
            control->stop();
            remove_board_dir(dir);
            return 1;
        }
        if (child == 0)
            exec_program(settings, dir, shim, parent, ignored);

        asio::steady_timer kill_timer(io);
        bool forwarded = false;
        std::function<void(const std::error_code &, int)> on_signal;
        on_signal = [&](const std::error_code &ec, int sig) {
            if (ec)
                return;
            if (sig == SIGCHLD) {
                int wstatus = 0;
                pid_t r = waitpid(child, &wstatus, WNOHANG);
                if (r == child) {
                    status = exit_status_of(wstatus);
                    kill_timer.cancel();
                    io.stop();
                    return;
                }
            } else {
                // Forward the signal; a program that does not end in time is killed.
                kill(child, sig);
                if (!forwarded) {
                    forwarded = true;
                    kill_timer.expires_after(kKillGrace);
                    kill_timer.async_wait([&](const std::error_code &e) {
                        if (!e)
                            kill(child, SIGKILL);
                    });
                }
            }
            signals.async_wait(on_signal);
        };
        // A SIGCHLD that came before this wait is queued by the signal set.
        signals.async_wait(on_signal);
        io.run();

        bus->stop();
        control->stop();
        board.finish();
        write_outputs(settings, board); // a failure is reported; the status stays the program's
    }
    remove_board_dir(dir);
    return status;
}

} // namespace vboard
