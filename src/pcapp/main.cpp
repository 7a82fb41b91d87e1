// pcapp: the PC App. Serves boards that connect over TCP, requests camera frames from them
// one at a time, checks and saves the frames, and reports per board and overall.
#include "base/descriptor_limit.h"
#include "base/option_error.h"
#include "board_server.h"
#include "options.h"
#include "progress_display.h"
#include "report_stream.h"
#include "run_report.h"
#include "view_observer.h"
#include "web/page_server.h"
#include "web/page_url.h"

#include <asio.hpp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace
{

using tobrin::base::option_error;
using tobrin::base::Result;

int fail_usage(const std::string &sentence)
{
    std::fprintf(stderr, "pcapp: %s\n", sentence.c_str());
    return pcapp::EXIT_USAGE;
}

// The folder for the saved frames, made if need be.
Result<void> make_out_dir(const std::string &dir)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir))
        return option_error(
            "--out", "cannot create the folder" + (ec ? " (" + ec.message() + ")" : ""), dir);
    if (access(dir.c_str(), W_OK) != 0)
        return option_error(
            "--out", std::string("cannot write in the folder (") + std::strerror(errno) + ")", dir);
    return {};
}

// The live view page, fed through the frame observer seam like the progress display.
struct LiveView {
    std::unique_ptr<pcapp::view_web::ViewServer> server;
    std::unique_ptr<pcapp::view_web::ViewObserver> observer;
    std::string url;
};

Result<LiveView> start_view(const pcapp::Options &options)
{
    LiveView view;
    view.server = std::make_unique<pcapp::view_web::ViewServer>(options.boards);
    // The page's frames are for its owner: the key is in the address printed here, which
    // another user of the machine does not see.
    const std::string key = tobrin::web::make_action_key();
    if (key.empty())
        return option_error("--view", "no random source for the page's key", options.view);
    view.server->require_owner_key(key);
    const auto &address = options.view_address;
    const int port = view.server->start(address.host, address.port);
    if (port < 0)
        return option_error("--view", std::string("cannot listen (") + std::strerror(-port) + ")",
                            options.view);
    view.url = tobrin::web::page_url(address.host, port, key);
    std::fprintf(stderr, "pcapp: live view at %s\n", view.url.c_str());
    view.observer = std::make_unique<pcapp::view_web::ViewObserver>(*view.server, options.checks,
                                                                    options.boards);
    return view;
}

// The end of a run: the report closed, the summary printed. The run's exit status.
int end_run(const pcapp::Options &options, const pcapp::BoardServer &server,
            const std::vector<pcapp::BoardRecord> &records, pcapp::ReportStream &report)
{
    int status = pcapp::run_exit_status(records, server.boards_expected(), server.interrupted());
    // Boards missing when --wait passed fail the run, whatever those connected did.
    if (server.wait_passed())
        status = pcapp::worse_exit_status(status, pcapp::EXIT_BOARD_FAILED);
    // A report that cannot be written is an output failure; a board failure still ranks above.
    int report_error = 0;
    if (!options.report_file.empty()) {
        report_error = report.finish(pcapp::run_report_json(records, options, status));
        if (report_error != 0)
            status = pcapp::worse_exit_status(status, pcapp::EXIT_USAGE);
    }
    for (const auto &r : records)
        std::printf("%s\n", pcapp::board_summary_line(r, options.checks).c_str());
    // A run ended on purpose before --boards boards came: the number was a ceiling.
    const bool ceiling = server.interrupted() && records.size() < server.boards_expected();
    std::printf(
        "%s\n",
        pcapp::overall_summary_line(records, server.boards_expected(), status, ceiling).c_str());
    std::fflush(stdout);
    if (report_error != 0)
        std::fprintf(stderr, "pcapp: %s\n",
                     tobrin::base::option_error_text("--report",
                                                     std::string("cannot write the file (") +
                                                         std::strerror(-report_error) + ")",
                                                     options.report_file)
                         .c_str());
    return status;
}

// --linger: the view goes on serving the run's last state until SIGINT or SIGTERM. The
// signals are caught before the message that invites them is printed.
void serve_view_until_interrupted(const std::string &url)
{
    asio::io_context io;
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([](const asio::error_code &, int) {});
    std::fprintf(stderr,
                 "pcapp: the run is over; the live view stays at %s until pcapp is interrupted "
                 "(Ctrl-C, or kill -TERM %d)\n",
                 url.c_str(), static_cast<int>(getpid()));
    std::fflush(stderr);
    io.run();
}

// The frames each board is asked for in all, for the progress; none when it streams until
// interrupted, or when the count is beyond counting.
std::optional<uint64_t> frames_asked(const pcapp::Options &options)
{
    uint64_t total = 0;
    if (!options.frames || __builtin_mul_overflow(*options.frames, options.sizes.size(), &total))
        return std::nullopt;
    return total;
}

// Help, or an error sentence with its exit status.
int print_parse_outcome(const pcapp::ParseOutcome &parsed)
{
    std::FILE *to = parsed.exit_status ? stderr : stdout;
    std::fputs(parsed.message.c_str(), to);
    if (!parsed.message.empty() && parsed.message.back() != '\n')
        std::fputc('\n', to);
    return parsed.exit_status;
}

} // namespace

int main(int argc, char **argv)
{
    auto parsed = pcapp::parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options)
        return print_parse_outcome(parsed);
    const pcapp::Options &options = *parsed.options;
    // A board that closes while a frame request is being written must not kill the run.
    std::signal(SIGPIPE, SIG_IGN);
    // One descriptor a board: as many as the system lets this user have.
    tobrin::base::raise_descriptor_limit();

    if (!options.out_dir.empty())
        if (auto r = make_out_dir(options.out_dir); !r)
            return fail_usage(r.message());
    // The report fills as frames arrive and gets its place and summary at the end.
    pcapp::ReportStream report;
    if (!options.report_file.empty()) {
        if (auto r = report.open(options.report_file); !r)
            return fail_usage(
                tobrin::base::option_error_text("--report", r.message(), options.report_file));
    }

    const bool live = isatty(STDOUT_FILENO) == 1;
    pcapp::ProgressDisplay progress(live, stdout, stderr, frames_asked(options));
    // Off a terminal the display only passes messages on: it need not hear of every frame.
    std::vector<pcapp::FrameObserver *> observers;
    if (live)
        observers.push_back(&progress);
    if (!options.report_file.empty())
        observers.push_back(&report);
    auto view = options.view.empty() ? Result<LiveView>(LiveView{}) : start_view(options);
    if (!view)
        return fail_usage(view.message());
    if (view->observer)
        observers.push_back(view->observer.get());

    // Every event loop is made now: a descriptor limit too low for them ends the run here,
    // with a message, rather than with the first board.
    std::optional<pcapp::BoardServer> made;
    try {
        made.emplace(options, observers,
                     [&progress](const std::string &line) { progress.message(line); });
    } catch (const std::system_error &e) {
        return fail_usage("cannot set up the event loops: " + e.code().message());
    }
    pcapp::BoardServer &server = *made;
    if (auto r = server.listen(); !r)
        return fail_usage(r.message());
    // Tests and scripts read the port from this line when --listen asked for port 0.
    std::fprintf(stderr, "pcapp: listening on %s\n", server.local_endpoint_text().c_str());
    std::fflush(stderr);

    progress.start();
    auto records = server.run();
    progress.stop();
    const int status = end_run(options, server, records, report);
    if (options.linger)
        serve_view_until_interrupted(view->url);
    return status;
}
