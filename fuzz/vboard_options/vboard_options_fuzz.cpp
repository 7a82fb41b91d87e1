// vboard run's options on any words, up to the board configuration: accepted, or refused
// with CLI11's error or a sentence naming the option, never a crash. Words that could name
// files (with '/' or '.', or naming something that exists) are left out: loading files is
// the image and WAV loaders' target. What an option still makes (the folder of --lcd-frames
// NAME) is made in a folder of the run's own, emptied after each input, never where the
// fuzzer was started.
#include "fault.h"
#include "fuzz_input.h"
#include "run_settings.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
std::string run_folder;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    run_folder = (std::filesystem::temp_directory_path() / "vboard-options-XXXXXX").string();
    if (!mkdtemp(run_folder.data()) || chdir(run_folder.c_str()) != 0)
        fuzz::fault("no folder of its own to run in");
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(run_folder, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::string> kept{"vboard"};
    struct stat st;
    for (auto &w : fuzz::FuzzInput(data, size).words())
        if (w.find_first_of("/.") == std::string::npos && stat(w.c_str(), &st) != 0)
            kept.push_back(w);
    // CLI11 takes the words the other way round.
    std::vector<std::string> reversed(kept.rbegin(), kept.rend() - 1);

    CLI::App app{"vboard run"};
    vboard::RunSettings settings;
    vboard::add_run_options(app, settings);
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError &) {
        return 0; // refused by the command-line parser, with its message
    }
    auto config = vboard::board_config_from(settings);
    if (!config && config.message().empty())
        fuzz::fault("refused without a message");
    std::error_code ec;
    for (const auto &made : std::filesystem::directory_iterator(".", ec))
        std::filesystem::remove_all(made.path(), ec);
    return 0;
}
