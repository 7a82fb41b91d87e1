// The options of serving boards: where to listen, how many boards, how many threads.
#include "base/host_port.h"
#include "base/real_number.h"
#include "option_areas.h"

#include <CLI/CLI.hpp>

namespace pcapp
{

using tobrin::base::HostPort;

namespace
{

// One descriptor a board, beside pcapp's own (about 20, and 3 a worker thread): 512 boards
// fit the usual limit of 1024 open files, also where the hard limit is no higher.
constexpr unsigned MAX_BOARDS = 512;
constexpr unsigned MAX_THREADS = 256;
constexpr double MAX_WAIT_S = 1e6;

} // namespace

Result<HostPort> parse_listen(const std::string &text)
{
    // The address parser's message says only what is wrong; option_error adds the option's name
    // and the text given.
    auto address = tobrin::base::parse_listen_address(text);
    if (!address)
        return option_error("--listen", address.message(), text);
    return address;
}

void add_serve_options(CLI::App &app, ServeTexts &t)
{
    add_area_options(app,
                     {{"--listen", "ADDR:PORT", &t.listen,
                       "ADDR:PORT to listen on (localhost: 127.0.0.1); port 0 picks a free port"},
                      {"--boards", "N", &t.boards, "board connections to serve, all at once"},
                      {"--wait", "SECONDS", &t.wait,
                       "seconds for the --boards boards to connect; fewer by then: exit 3"},
                      {"--threads", "N", &t.threads,
                       "threads serving the boards; 0: one per board up to the core count"}});
}

// Texts are checked in the order listen, boards, wait, threads, and the first bad one ends the
// call. The fields of o set before it stay set, so after an error o is only partly filled in.
Result<void> apply_serve(const ServeTexts &t, Options &o)
{
    auto address = parse_listen(t.listen);
    // The message already names --listen, as parse_listen built it, so it is passed on unchanged.
    if (!address)
        return Error{address.message()};
    o.listen_host = address->host;
    o.listen_port = address->port;
    o.listen = t.listen;
    // parse_unsigned is given only the upper limit, so zero needs its own test: "0" parses but is
    // refused here.
    auto boards = parse_unsigned(t.boards, MAX_BOARDS);
    if (!boards || *boards == 0)
        return option_error("--boards", "not a number from 1 to " + std::to_string(MAX_BOARDS),
                            t.boards);
    o.boards = static_cast<unsigned>(*boards);
    // An empty text leaves both wait fields of o as they were. Otherwise the number and the text
    // it came from are stored together.
    if (!t.wait.empty()) {
        auto wait = tobrin::base::parse_decimal(t.wait);
        if (!wait || *wait <= 0 || *wait > MAX_WAIT_S)
            return option_error(
                "--wait", "not a plain decimal of seconds above 0 and at most 1000000", t.wait);
        o.wait_s = *wait;
        o.wait = t.wait;
    }
    // Zero is let through here, unlike for the boards, since it asks for a thread count chosen
    // from the boards and cores.
    auto threads = parse_unsigned(t.threads, MAX_THREADS);
    if (!threads)
        return option_error("--threads", "not a number from 0 to " + std::to_string(MAX_THREADS),
                            t.threads);
    o.threads = static_cast<unsigned>(*threads);
    return {};
}

} // namespace pcapp
