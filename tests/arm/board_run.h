// The board program of one build on the virtual board, the host build or the ARM build
// under qemu-arm, and trace records matched against patterns.
#pragma once

#include "arm_env.h"
#include "virtual_board.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace armtest
{

enum class Build { host, arm };

// vboard run [options] -- vemo [args] for the build: the host vemo with the host shim, or
// qemu-arm -cpu CPU -L SYSROOT -E LD_PRELOAD=ARM_SHIM vemo, started with --no-preload.
testsupport::BoardCommand board_command(Build build, const ArmBuild &arm,
                                        const std::vector<std::string> &board_options,
                                        const std::vector<std::string> &args,
                                        const std::string &input);

// The trace as the two builds can share it: CCM_STOP carries no data, but the program
// passes its record's address as the argument (as for every camera request), and the trace
// writes that integer; an address differs between processes, so it is written as "address".
// The port of a PC connection's destination is written as "port" (a stand-in's free port).
// Every other byte stays as it was.
std::string comparable_trace(const std::string &trace);

// A trace record pattern: each field given must have the value given (as text).
using Pattern = std::vector<std::pair<std::string, std::string>>;

// The patterns the flows' tables are written with: an operation of a device, and a request
// (with its argument bytes in hex, when given).
Pattern op(const char *dev, const char *name);
Pattern ioctl(const char *dev, std::uint32_t request, const char *in = nullptr);

bool matches(const nlohmann::json &record, const Pattern &pattern);
std::size_t count_of(const std::vector<nlohmann::json> &records, const Pattern &pattern);
// Empty when the patterns occur in this order (other records may lie between), else which
// pattern was not found.
std::string find_in_order(const std::vector<nlohmann::json> &records,
                          const std::vector<Pattern> &patterns);
// Empty when every fragment occurs in text in this order, else the first one missing.
std::string find_text_in_order(const std::string &text, const std::vector<std::string> &fragments);

std::string describe(const Pattern &pattern);

} // namespace armtest
