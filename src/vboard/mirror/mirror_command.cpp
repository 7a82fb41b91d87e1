// `vboard mirror [--listen ADDR:PORT] [--trace FILE] [--panel [ADDR:]PORT] [--name NAME]`: the
// board's directory (so `vboard list` shows it), the trace, the watch-only page and the
// listener, until a signal ends it (or the first mirror, with --once).
#include "mirror_command.h"

#include "base/host_port.h"
#include "base/option_error.h"
#include "base/unique_fd.h"
#include "board_dir.h"
#include "command_line/program_voice.h"
#include "mirror_session.h"
#include "run_settings.h"
#include "tobrin/mirror.h"
#include "unix_listener.h"
#include "web/page_server.h"
#include "web/page_url.h"

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace vboard::mirror
{

using tobrin::base::Error;
using tobrin::base::HostPort;
using tobrin::base::Result;

namespace
{

// The exit status for option values that cannot be used; a failure to make the board's directory
// or to write the trace gives 1.
constexpr int USAGE_STATUS = 2;

struct MirrorSettings {
    std::string listen = "0.0.0.0:" + std::to_string(TOBRIN_MIRROR_PORT);
    std::string trace;
    std::string panel;
    std::string name;
    bool once = false;
};

// CLI11 keeps references to the fields of s and fills them while parsing, so s must live until
// parse returns. The values set beforehand serve as the defaults.
void add_options(CLI::App &app, MirrorSettings &s)
{
    app.add_option("--listen", s.listen,
                   "Take the board's mirror on ADDR:PORT (default 0.0.0.0:" +
                       std::to_string(TOBRIN_MIRROR_PORT) + ", where vemo-mirror connects)")
        ->type_name("ADDR:PORT");
    app.add_option("--trace", s.trace,
                   "Write the board's operations to FILE, as vboard run's trace")
        ->type_name("FILE");
    app.add_option("--panel", s.panel,
                   "Serve the front panel page (watch only) on ADDR:PORT, or on PORT of 127.0.0.1")
        ->type_name("[ADDR:]PORT");
    app.add_option("--name", s.name, "The name vboard list shows (default board-N)")
        ->type_name("NAME");
    app.add_flag("--once", s.once, "End when the first board's mirror ends");
}

// Returns an empty string if the local time cannot be worked out. The text is 19 characters, well
// within the buffer.
std::string local_time_text()
{
    const time_t now = time(nullptr);
    struct tm local {
    };
    char text[32] = "";
    if (localtime_r(&now, &local))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

} // namespace

// Each step runs only if those before it succeeded, so ec holds the first failure, a bad address
// included. text is what the user typed, kept for the message.
Result<asio::ip::tcp::acceptor> listen_on(asio::io_context &io, const HostPort &at,
                                          const std::string &option, const std::string &text)
{
    std::error_code ec;
    const auto address = asio::ip::make_address(at.host, ec);
    asio::ip::tcp::acceptor acceptor(io);
    const asio::ip::tcp::endpoint endpoint(address, at.port);
    if (!ec)
        acceptor.open(endpoint.protocol(), ec);
    // Must be set before bind: it lets a restarted mirror take the port while connections of the
    // last run are still in TIME_WAIT.
    if (!ec)
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return tobrin::base::option_error(option, "cannot listen (" + ec.message() + ")", text);
    return acceptor;
}

namespace
{

// The board's control socket: a real board's keys and switches are its operator's. Each
// request line is answered so, and the connection closed.
struct RefusingSession : std::enable_shared_from_this<RefusingSession> {
    // Each pending handler holds a shared pointer to the session, which therefore lives until its
    // last handler has run; no one else has to own it.
    explicit RefusingSession(UnixSocket s)
        : socket(std::move(s)), deadline(socket.get_executor(), std::chrono::seconds(5))
    {
    }
    void start()
    {
        // A client that sends no whole line in time is hung up on, as by a board's own.
        deadline.async_wait([self = shared_from_this()](const std::error_code &ec) {
            // An error here means the timer was cancelled because the answer is done, so there is
            // nothing to close.
            if (!ec) {
                std::error_code ignored;
                self->socket.close(ignored);
            }
        });
        // The line may grow to 256 bytes. The result is ignored on purpose: a longer line, an
        // early end of input or a whole request all lead to the same answer.
        asio::async_read_until(
            socket, asio::dynamic_buffer(line, 256), '\n',
            [self = shared_from_this()](const std::error_code &, std::size_t) { self->answer(); });
    }
    void answer()
    {
        // Static, because async_write uses the buffer after this function has returned.
        static const std::string text =
            "error: a real board, mirrored: its keys and switches are its operator's\n";
        asio::async_write(socket, asio::buffer(text),
                          [self = shared_from_this()](const std::error_code &, std::size_t) {
                              std::error_code ec;
                              self->socket.close(ec);
                              // Cancelling releases the timer's hold on the session at once
                              // instead of after the rest of the 5 seconds.
                              self->deadline.cancel();
                          });
    }
    UnixSocket socket;
    asio::steady_timer deadline;
    std::string line;
};

// The temporary pointer may go after start, since the handlers begun there keep the session alive.
std::unique_ptr<UnixListener> refusing_control(asio::io_context &io, const std::string &path)
{
    return std::make_unique<UnixListener>(io, path, "the control socket", [](UnixSocket s) {
        std::make_shared<RefusingSession>(std::move(s))->start();
    });
}

// Without --panel the server is null and both addresses are empty; serve tests for that.
struct Served {
    std::unique_ptr<panel_web::PanelServer> server;
    std::string url;          // for vboard list
    std::string url_with_key; // for the owner
};

// Page actions end here without effect, and send_line reports that nothing was sent.
class WatchOnly final : public panel_web::PanelActions
{
  public:
    void press_key(std::uint8_t) override {}
    void set_dip(std::uint8_t, std::uint8_t) override {}
    bool send_line(const std::string &) override { return false; }
};

// The watch-only page. Its key, as for every front panel, is in the address printed and in the
// board's private directory.
Result<Served> serve_panel(const MirrorSettings &s, WatchOnly &actions, const std::string &dir)
{
    // No --panel is a success with no server, not an error.
    if (s.panel.empty())
        return Served{};
    auto at = tobrin::base::parse_page_address(s.panel);
    if (!at)
        return tobrin::base::option_error("--panel", at.message(), s.panel);
    const std::string key = tobrin::web::make_action_key();
    if (key.empty())
        return Error{"--panel: no random source for the page's action key"};
    const std::string key_file = dir + "/" + PANEL_KEY_NAME;
    // O_EXCL and O_NOFOLLOW make the open fail if anything already has this name, and mode 0600
    // leaves the key readable by its owner only.
    tobrin::base::UniqueFd fd(
        ::open(key_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const std::string line = key + "\n";
    // A short write counts as a failure, and close is checked too because it can report a write
    // error late.
    if (!fd || ::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
        fd.close() != 0)
        return Error{"cannot write " + key_file + ": " + std::strerror(errno)};
    Served served{std::make_unique<panel_web::PanelServer>(actions, key), {}, {}};
    // A negative result is -errno. Otherwise it is the port the addresses below are built with,
    // not the one asked for.
    const int port = served.server->start(at->host, at->port);
    if (port < 0)
        return tobrin::base::option_error(
            "--panel", std::string("cannot listen (") + std::strerror(-port) + ")", s.panel);
    // The address without the key goes into the board's info; the one with it is only printed on
    // standard error.
    served.url = tobrin::web::page_url(at->host, port);
    served.url_with_key = tobrin::web::page_url(at->host, port, key);
    return served;
}

// Returns the status it was given, so a caller can report and leave in one statement.
int fail(int status, const std::string &message)
{
    std::fprintf(stderr, "vboard: %s\n", message.c_str());
    return status;
}

// The listener, the trace and the name are checked before the board's directory is made, so those
// failures leave no directory behind. From then on every way out has to remove it.
int serve(const MirrorSettings &s)
{
    auto at = tobrin::base::parse_listen_address(s.listen);
    if (!at)
        return fail(USAGE_STATUS,
                    tobrin::base::option_error_text("--listen", at.message(), s.listen));
    asio::io_context io;
    auto acceptor = listen_on(io, *at, "--listen", s.listen);
    if (!acceptor)
        return fail(USAGE_STATUS, acceptor.message());
    TraceClockSettings trace_settings;
    trace_settings.trace = s.trace;
    auto trace = open_trace(trace_settings);
    if (!trace)
        return fail(USAGE_STATUS, trace.message());
    if (!s.name.empty())
        if (auto named = check_board_name(s.name); !named)
            return fail(USAGE_STATUS,
                        tobrin::base::option_error_text("--name", named.message(), s.name));
    remove_stale_board_dirs();
    auto dir = make_board_dir(s.name);
    if (!dir)
        return fail(1, dir.message());
    // Declared before panel, so it is destroyed after the server that was given a reference to it.
    WatchOnly actions;
    auto panel = serve_panel(s, actions, dir->path);
    if (!panel) {
        remove_board_dir(dir->path);
        return fail(USAGE_STATUS, panel.message());
    }
    // With SIGPIPE ignored, writing to a connection the other side has closed gives an error
    // instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    int status = 0;
    {
        // This block ends the listener, the board and the control socket, in that order, before
        // the page server is stopped and the directory holding the socket is removed.
        auto control = refusing_control(io, dir->path + "/" + CONTROL_SOCKET_NAME);
        const std::string listening =
            tobrin::base::host_port_text(at->host, acceptor->local_endpoint().port());
        write_board_info(dir->path, {dir->name, "(a real board, mirrored on " + listening + ")",
                                     getpid(), local_time_text(), panel->url});
        if (!panel->url.empty())
            std::fprintf(stderr, "vboard: front panel at %s\n", panel->url_with_key.c_str());
        std::fprintf(stderr, "vboard: mirror %s listening on %s\n", dir->name.c_str(),
                     listening.c_str());
        MirrorBoard board(**trace);
        // Null without --panel; the callback below tests it before publishing.
        panel_web::PanelServer *page = panel->server.get();
        MirrorListener listener(
            io, std::move(*acceptor), board,
            [page](const panel_web::FrontPanelState &state) {
                if (page)
                    page->publish(state);
            },
            s.once);
        asio::signal_set stops(io, SIGINT, SIGTERM, SIGHUP);
        // Stopping the context makes io.run return, so a signal goes through the same clean-up as
        // a normal end.
        stops.async_wait([&](const std::error_code &ec, int) {
            if (!ec)
                io.stop();
        });
        io.run();
        // Held lines must reach the trace before its error is read, or a failure in writing them
        // would not be reported.
        board.flush();
        if ((*trace)->error() != 0) {
            std::fprintf(stderr, "vboard: --trace: cannot write the file (%s), got %s\n",
                         std::strerror(-(*trace)->error()), s.trace.c_str());
            status = 1;
        }
    }
    if (panel->server)
        panel->server->stop();
    remove_board_dir(dir->path);
    return status;
}

} // namespace

int mirror_command(int argc, char **argv)
{
    CLI::App app{"vboard mirror: watch a real board. Takes the mirror of vemo-mirror and writes "
                 "its trace and front panel as the virtual board's."};
    tobrin::command_line::give_program_voice(app, "vboard mirror");
    MirrorSettings s;
    add_options(app, s);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Help also arrives as a parse exception, with status 0, and belongs on standard output;
        // real mistakes go to standard error.
        const auto end = tobrin::command_line::parse_end(app, e);
        std::fputs(end.text.c_str(), end.status == 0 ? stdout : stderr);
        return end.status;
    }
    return serve(s);
}

} // namespace vboard::mirror
