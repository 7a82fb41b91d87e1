// pcapp: the PC App. Serves boards that connect over TCP, requests camera frames from them
// one at a time, checks and saves the frames, and reports per board and overall.
#include "base/host_port.h"
#include "board_server.h"
#include "options.h"
#include "page_url.h"
#include "progress_display.h"
#include "report_stream.h"
#include "run_report.h"
#include "view_observer.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace
{

int fail_usage(const std::string &sentence)
{
    std::fprintf(stderr, "pcapp: %s\n", sentence.c_str());
    return pcapp::EXIT_USAGE;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = pcapp::parse_options(args);
    if (!parsed.options) {
        std::fputs(parsed.message.c_str(), parsed.exit_status ? stderr : stdout);
        if (!parsed.message.empty() && parsed.message.back() != '\n')
            std::fputc('\n', parsed.exit_status ? stderr : stdout);
        return parsed.exit_status;
    }
    const pcapp::Options &options = *parsed.options;
    // A board that closes while a frame request is being written must not kill the run.
    std::signal(SIGPIPE, SIG_IGN);

    if (!options.out_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(options.out_dir, ec);
        if (ec || !std::filesystem::is_directory(options.out_dir))
            return fail_usage("--out: cannot create the folder " + options.out_dir +
                              (ec ? ": " + ec.message() : ""));
        if (access(options.out_dir.c_str(), W_OK) != 0)
            return fail_usage("--out: the folder " + options.out_dir + " is not writable");
    }
    // The report fills as frames arrive and gets its place and summary at the end.
    pcapp::ReportStream report;
    if (!options.report_file.empty()) {
        std::string error = report.open(options.report_file);
        if (!error.empty())
            return fail_usage("--report: " + error);
    }

    pcapp::ProgressDisplay progress(isatty(STDOUT_FILENO) == 1, stdout, stderr);
    std::vector<pcapp::FrameObserver *> observers{&progress};
    if (!options.report_file.empty())
        observers.push_back(&report);
    // The live view page, fed through the frame observer seam like the progress display.
    std::unique_ptr<pcapp::view_web::ViewServer> view;
    std::unique_ptr<pcapp::view_web::ViewObserver> view_observer;
    if (!options.view.empty()) {
        const auto address = tobrin::base::parse_host_port(options.view);
        if (!address)
            return fail_usage("--view: '" + options.view + "' is not ADDR:PORT");
        view = std::make_unique<pcapp::view_web::ViewServer>();
        const int port = view->start(address->host, address->port);
        if (port < 0)
            return fail_usage("--view: cannot listen on " + options.view);
        std::fprintf(stderr, "pcapp: live view at %s\n",
                     tobrin::web::page_url(address->host, port).c_str());
        view_observer = std::make_unique<pcapp::view_web::ViewObserver>(*view, options.checks);
        observers.push_back(view_observer.get());
    }
    pcapp::BoardServer server(options, observers,
                              [&progress](const std::string &line) { progress.message(line); });
    std::string error = server.listen();
    if (!error.empty())
        return fail_usage(error);
    // Tests and scripts read the port from this line when --listen asked for port 0.
    std::fprintf(stderr, "pcapp: listening on %s\n", server.local_endpoint_text().c_str());
    std::fflush(stderr);

    progress.start();
    auto records = server.run();
    progress.stop();

    int status = pcapp::run_exit_status(records, server.boards_expected(), server.interrupted());
    // A report that cannot be written is an output failure; a board failure still ranks above.
    int report_error = 0;
    if (!options.report_file.empty()) {
        report_error = report.finish(pcapp::run_report_json(records, options, status));
        if (report_error != 0)
            status = pcapp::worse_exit_status(status, pcapp::EXIT_USAGE);
    }
    for (const auto &r : records)
        std::printf("%s\n", pcapp::board_summary_line(r, options.checks).c_str());
    std::printf("%s\n",
                pcapp::overall_summary_line(records, server.boards_expected(), status).c_str());
    std::fflush(stdout);
    if (report_error != 0)
        std::fprintf(stderr, "pcapp: cannot write the report %s: %s\n", options.report_file.c_str(),
                     std::strerror(-report_error));
    return status;
}
