// The options of the program run on the board: the board's name, the shim that joins the
// program to the board, and the program itself.
#include "board_dir.h"
#include "run_settings.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace vboard
{

namespace
{

constexpr const char *SHIM_NAME = "libvboard-shim.so";

// --shim, else the shim beside the vboard binary, else the installed one (its folder named
// relative to the binary's, so that an installation can move as a whole), else the one of
// the build tree.
std::string find_shim(const ProgramSettings &s)
{
    if (!s.shim.empty())
        return s.shim;
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        std::vector<std::filesystem::path> places{self.parent_path() / SHIM_NAME};
#ifdef VBOARD_SHIM_INSTALL_RELATIVE
        places.push_back(self.parent_path() / VBOARD_SHIM_INSTALL_RELATIVE / SHIM_NAME);
#endif
        for (const auto &place : places)
            if (std::filesystem::exists(place, ec))
                return place.lexically_normal().string();
    }
#ifdef VBOARD_SHIM_BUILD_PATH
    if (std::filesystem::exists(VBOARD_SHIM_BUILD_PATH, ec))
        return VBOARD_SHIM_BUILD_PATH;
#endif
    return {};
}

} // namespace

void add_program_options(CLI::App &run, ProgramSettings &s)
{
    add_area_options(
        run, {{"--name", "NAME", &s.name,
               "The board's name, for vboard list, press and dip (default: board-N, the first "
               "free N)"},
              {"--shim", "PATH", &s.shim,
               "The LD_PRELOAD shim (default: beside vboard, else the installed one)"},
              {"--no-preload", &s.no_preload,
               "Do not set LD_PRELOAD (the bus address is still exported), e.g. for qemu-arm -E"}});
}

Result<void> check_program(const ProgramSettings &s)
{
    if (s.name)
        if (auto r = check_board_name(*s.name); !r)
            return tobrin::base::option_error("--name", r.message(), *s.name);
    if (s.command.empty())
        return Error{"run: needs PROGRAM after --, got nothing (vboard run [OPTIONS] -- PROGRAM "
                     "[ARGS...])"};
    return {};
}

Result<std::string> shim_path(const ProgramSettings &s)
{
    if (s.no_preload)
        return std::string();
    std::string shim = find_shim(s);
    if (shim.empty())
        return Error{std::string("cannot find the shim ") + SHIM_NAME +
                     " beside vboard or in the build tree (give --shim PATH)"};
    if (access(shim.c_str(), R_OK) != 0)
        return tobrin::base::option_error(
            s.shim.empty() ? "the shim" : "--shim",
            std::string("cannot read the file (") + std::strerror(errno) + ")", shim);
    return std::filesystem::absolute(shim).string();
}

} // namespace vboard
