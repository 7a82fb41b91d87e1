// Finding the programs a scenario runs: the board program and the PC App.
#pragma once

#include <string>

namespace vboard::scenario
{

// The folder of the running vboard binary (empty when it cannot be told).
std::string own_folder();

// A program named in a scenario: a path with a '/' in it as it is; a bare name beside
// vboard, then the one of the build tree (vemo, pcapp), then on PATH. Empty when none of
// these has an executable file of that name.
std::string find_program(const std::string &name);

// The scenario file given to vboard test: as given when such a file exists or the name holds
// a '/'; else a bare name (factory, factory.toml) among the installed scenarios (found
// relative to vboard, as the shim is), then the source tree's scenarios/ of a build tree's
// vboard. As given when none has it, for the error that names it.
std::string find_scenario(const std::string &given);

} // namespace vboard::scenario
