// Programs beside vboard, in the build tree, or on PATH.
#include "program_path.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace vboard::scenario
{

namespace
{

// Finds the file behind a program or scenario name by trying places in a fixed order and taking
// the first that has it. Both searches can look relative to own_folder(), the folder of the
// running binary, and in build tree paths when their macros are defined. They differ when nothing
// fits: find_program returns an empty string, find_scenario the name it was given.
bool executable(const std::filesystem::path &p)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec) && access(p.c_str(), X_OK) == 0;
}

// The build tree's own programs, for a vboard run from the build tree.
std::string built_program(const std::string &name)
{
#ifdef VBOARD_VEMO_BUILD_PATH
    if (name == "vemo")
        return VBOARD_VEMO_BUILD_PATH;
#endif
#ifdef VBOARD_PCAPP_BUILD_PATH
    if (name == "pcapp")
        return VBOARD_PCAPP_BUILD_PATH;
#endif
    (void)name;
    return {};
}

} // namespace

std::string own_folder()
{
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.parent_path().string();
}

std::string find_program(const std::string &name)
{
    if (name.empty())
        return {};
    // A path is checked where it points and never searched for, as in a shell.
    if (name.find('/') != std::string::npos)
        return executable(name) ? name : std::string();
    std::string folder = own_folder();
    if (!folder.empty() && executable(std::filesystem::path(folder) / name))
        return (std::filesystem::path(folder) / name).string();
    std::string built = built_program(name);
    if (!built.empty() && executable(built))
        return built;
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    std::size_t start = 0;
    // With "/a:/b" the first pass takes "/a" and moves start to 3; the second finds no colon,
    // takes "/b" and ends the loop.
    while (start <= dirs.size()) {
        std::size_t colon = dirs.find(':', start);
        std::string dir =
            dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // Empty entries, which a shell reads as the current folder, are skipped.
        if (!dir.empty() && executable(std::filesystem::path(dir) / name))
            return (std::filesystem::path(dir) / name).string();
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return {};
}

std::string find_scenario(const std::string &given)
{
    std::error_code ec;
    // A file of that name in the current folder wins over the scenario folders.
    if (given.empty() || given.find('/') != std::string::npos || std::filesystem::exists(given, ec))
        return given;
    std::vector<std::filesystem::path> folders;
#ifdef VBOARD_SCENARIOS_INSTALL_RELATIVE
    if (std::string folder = own_folder(); !folder.empty())
        folders.push_back(std::filesystem::path(folder) / VBOARD_SCENARIOS_INSTALL_RELATIVE);
#endif
#ifdef VBOARD_SCENARIOS_SOURCE_PATH
    folders.emplace_back(VBOARD_SCENARIOS_SOURCE_PATH);
#endif
    // "factory" is tried as it is and as factory.toml in one folder before the next folder;
    // "factory.toml" is tried only as it is.
    const bool has_suffix = given.ends_with(".toml");
    for (const auto &folder : folders)
        for (const std::string &name : {given, given + ".toml"}) {
            if (has_suffix && name != given)
                continue;
            const auto path = folder / name;
            if (std::filesystem::is_regular_file(path, ec))
                return path.lexically_normal().string();
        }
    return given;
}

} // namespace vboard::scenario
