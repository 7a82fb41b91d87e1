// Command-line parsing for pcapp with CLI11; numbers are read as plain decimals so that
// "010" means ten, and every error names the option and the offending text.
#include "options.h"

#include "base/host_port.h"
#include "base/item_list.h"
#include "base/unsigned_number.h"
#include "tobrin/camera.h"

#include <CLI/CLI.hpp>
#include <asio/ip/address.hpp>
#include <charconv>
#include <cmath>

namespace pcapp
{

using tobrin::base::Error;
using tobrin::base::HostPort;
using tobrin::base::Result;
using tobrin::base::split_items;

namespace
{

constexpr unsigned MAX_BOARDS = 1024;
constexpr unsigned MAX_THREADS = 256;
constexpr double MAX_TIMEOUT_S = 3600.0;

bool parse_unsigned(std::string_view text, uint64_t max, uint64_t &value)
{
    auto v = tobrin::base::parse_unsigned(text, max);
    if (!v)
        return false;
    value = *v;
    return true;
}

bool parse_double(const std::string &text, double &value)
{
    if (text.empty())
        return false;
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

std::string in_quotes(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

} // namespace

Result<HostPort> parse_listen(const std::string &text)
{
    auto address = tobrin::base::parse_host_port(text);
    if (!address)
        return Error{"--listen: " + address.message()};
    asio::error_code ec;
    asio::ip::make_address(address->host, ec);
    if (ec)
        return Error{"--listen: " + in_quotes(address->host) + " in " + in_quotes(text) +
                     " is not an IP address"};
    return address;
}

Result<std::vector<FrameSize>> parse_sizes(const std::string &text)
{
    std::vector<FrameSize> sizes;
    for (std::string_view item : split_items(text)) {
        auto x = item.find('x');
        uint64_t w = 0, h = 0;
        if (x == std::string::npos || !parse_unsigned(item.substr(0, x), 65535, w) ||
            !parse_unsigned(item.substr(x + 1), 65535, h) || w == 0 || h == 0)
            return Error{"--size: " + in_quotes(item) + " is not WIDTHxHEIGHT (1 to 65535 each)"};
        FrameSize size{static_cast<uint16_t>(w), static_cast<uint16_t>(h)};
        if (size.bytes() > CCM_MAX_FRAME_SIZE)
            return Error{"--size: " + in_quotes(item) + " is " + std::to_string(size.bytes()) +
                         " bytes, more than the board's " + std::to_string(CCM_MAX_FRAME_SIZE) +
                         "-byte frame buffer"};
        sizes.push_back(size);
    }
    return sizes;
}

Result<CheckSelection> parse_checks(const std::string &text)
{
    CheckSelection checks{false, false, false};
    if (text == "none")
        return checks;
    for (std::string_view item : split_items(text)) {
        if (item == "black")
            checks.black = true;
        else if (item == "frozen")
            checks.frozen = true;
        else if (item == "contrast")
            checks.contrast = true;
        else
            return Error{"--checks: " + in_quotes(item) +
                         " is not a check (black, frozen, contrast, or none alone)"};
    }
    return checks;
}

ParseOutcome parse_options(const std::vector<std::string> &args)
{
    CLI::App app{"pcapp: the PC App. Serves boards that connect over TCP: starts their camera, "
                 "requests frames one at a time, checks and saves them, and reports.",
                 "pcapp"};
    std::string listen = "0.0.0.0:20000", size = "320x240", option = "0", setting = "120";
    std::string frames, boards = "1", out, format = "pgm", timeout = "5", report;
    std::string checks = "black,frozen,contrast", black_level = "16", min_contrast = "8";
    std::string threads = "0", view;
    app.add_option("--listen", listen, "ADDR:PORT to listen on; port 0 picks a free port")
        ->capture_default_str();
    app.add_option("--size", size,
                   "WxH of the frames the start message asks for; a comma-separated list "
                   "sends one start message per size in turn (needs --frames)")
        ->capture_default_str();
    app.add_option("--option", option, "byte 1 of the start message (0 to 255)")
        ->capture_default_str();
    app.add_option("--setting", setting, "byte 6 of the start message (0 to 255)")
        ->capture_default_str();
    app.add_option("--frames", frames,
                   "frames to request at each size, then stop; without it, stream until "
                   "interrupted");
    app.add_option("--boards", boards, "board connections to serve, all at once")
        ->capture_default_str();
    app.add_option("--out", out, "save every frame under this folder");
    app.add_option("--format", format, "pgm or png")->capture_default_str();
    app.add_option("--timeout", timeout, "seconds a frame may take")->capture_default_str();
    app.add_option("--report", report, "write a JSON report to this file");
    app.add_option("--checks", checks, "black,frozen,contrast (any of them) or none")
        ->capture_default_str();
    app.add_option("--black-level", black_level,
                   "a frame with no pixel above this value (0 to 254) is black")
        ->capture_default_str();
    app.add_option("--min-contrast", min_contrast,
                   "least standard deviation of the pixel values of a frame")
        ->capture_default_str();
    app.add_option("--threads", threads,
                   "threads serving the boards; 0: one per board up to "
                   "the core count")
        ->capture_default_str();

    app.add_option("--view", view,
                   "ADDR:PORT to serve the live view page on; port 0 picks a "
                   "free port");

    for (auto [name, type] : {std::pair{"--listen", "ADDR:PORT"},
                              {"--size", "WxH[,WxH...]"},
                              {"--option", "N"},
                              {"--setting", "N"},
                              {"--frames", "N"},
                              {"--boards", "N"},
                              {"--out", "DIR"},
                              {"--format", "pgm|png"},
                              {"--timeout", "SECONDS"},
                              {"--report", "FILE"},
                              {"--checks", "LIST"},
                              {"--black-level", "N"},
                              {"--min-contrast", "X"},
                              {"--threads", "N"}})
        app.get_option(name)->type_name(type);

    ParseOutcome outcome;
    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp &) {
        outcome.message = app.help();
        return outcome;
    } catch (const CLI::ParseError &e) {
        outcome.exit_status = 2;
        outcome.message = std::string("pcapp: ") + e.what() + " (try --help)";
        return outcome;
    }

    Options o;
    auto fail = [&](const std::string &text) {
        outcome.exit_status = 2;
        outcome.message = "pcapp: " + text;
        return outcome;
    };
    auto address = parse_listen(listen);
    if (!address)
        return fail(address.message());
    o.listen_host = address->host;
    o.listen_port = address->port;
    auto sizes = parse_sizes(size);
    if (!sizes)
        return fail(sizes.message());
    o.sizes = std::move(sizes).value();
    uint64_t v = 0;
    if (!parse_unsigned(option, 255, v))
        return fail("--option: " + in_quotes(option) + " is not a number from 0 to 255");
    o.option = static_cast<uint8_t>(v);
    if (!parse_unsigned(setting, 255, v))
        return fail("--setting: " + in_quotes(setting) + " is not a number from 0 to 255");
    o.setting = static_cast<uint8_t>(v);
    if (!frames.empty()) {
        if (!parse_unsigned(frames, UINT64_MAX, v) || v == 0)
            return fail("--frames: " + in_quotes(frames) + " is not a positive number");
        o.frames = v;
    }
    if (o.sizes.size() > 1 && !o.frames)
        return fail("--size: a list of sizes needs --frames, the count for each size");
    if (!parse_unsigned(boards, MAX_BOARDS, v) || v == 0)
        return fail("--boards: " + in_quotes(boards) + " is not a number from 1 to " +
                    std::to_string(MAX_BOARDS));
    o.boards = static_cast<unsigned>(v);
    o.out_dir = out;
    if (format == "pgm")
        o.format = ImageFormat::pgm;
    else if (format == "png")
        o.format = ImageFormat::png;
    else
        return fail("--format: " + in_quotes(format) + " is not pgm or png");
    if (!parse_double(timeout, o.timeout_s) || o.timeout_s <= 0 || o.timeout_s > MAX_TIMEOUT_S)
        return fail("--timeout: " + in_quotes(timeout) +
                    " is not a number of seconds above 0 and "
                    "at most 3600");
    o.report_file = report;
    auto selection = parse_checks(checks);
    if (!selection)
        return fail(selection.message());
    o.checks = *selection;
    if (!parse_unsigned(black_level, 254, v))
        return fail("--black-level: " + in_quotes(black_level) + " is not a number from 0 to 254");
    o.thresholds.black_level = static_cast<unsigned>(v);
    if (!parse_double(min_contrast, o.thresholds.min_contrast) || o.thresholds.min_contrast < 0 ||
        o.thresholds.min_contrast > 128)
        return fail("--min-contrast: " + in_quotes(min_contrast) +
                    " is not a number from 0 to 128");
    if (!parse_unsigned(threads, MAX_THREADS, v))
        return fail("--threads: " + in_quotes(threads) + " is not a number from 0 to " +
                    std::to_string(MAX_THREADS));
    o.threads = static_cast<unsigned>(v);
    o.view = view;
    outcome.options = std::move(o);
    return outcome;
}

} // namespace pcapp
