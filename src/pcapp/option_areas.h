// pcapp's options by area: serving boards, the frames asked for, saving and showing them,
// and judging them. Each area holds its options' text as given (numbers are read here, as
// plain decimals, so that "010" means ten), adds the options with their help, and checks
// them into the run's options; every error names the option and the offending text.
#pragma once

#include "command_line/option_area.h"
#include "options.h"

#include <string>
#include <string_view>

namespace pcapp
{

using namespace tobrin::command_line::option_area;

// Serving: --listen, --boards, --wait, --threads.
struct ServeTexts {
    std::string listen = "0.0.0.0:" + std::to_string(TOBRIN_PC_PORT);
    std::string boards = "1";
    std::string wait;
    std::string threads = "0";
};
void add_serve_options(CLI::App &app, ServeTexts &t);
Result<void> apply_serve(const ServeTexts &t, Options &o);

// The frames asked for: --size, --option, --setting, --frames, --timeout.
struct RequestTexts {
    std::string size = "320x240";
    std::string option = "0";
    std::string setting = "120";
    std::string frames;
    std::string timeout = "5";
};
void add_request_options(CLI::App &app, RequestTexts &t);
Result<void> apply_request(const RequestTexts &t, Options &o);

// What the run leaves and shows: --out, --format, --report, --view, --linger.
struct OutputTexts {
    std::string out;
    std::string format = "pgm";
    std::string report;
    std::string view;
    bool linger = false;
};
void add_output_options(CLI::App &app, OutputTexts &t);
Result<void> apply_output(const OutputTexts &t, Options &o);

// Judging frames: --checks, --black-level, --min-contrast.
struct CheckTexts {
    std::string checks = "black,frozen,contrast";
    std::string black_level = "16";
    std::string min_contrast = "8";
};
void add_check_options(CLI::App &app, CheckTexts &t);
Result<void> apply_checks(const CheckTexts &t, Options &o);

// 'text', for messages.
std::string in_quotes(std::string_view text);

} // namespace pcapp
