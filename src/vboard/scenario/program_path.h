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

} // namespace vboard::scenario
