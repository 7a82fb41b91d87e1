// Where a scenario's board is: the virtual board of vboard, or a real board reached through
// its console: "virtual", "serial:PATH[,BAUD]", "tcp:HOST:PORT", "command:CMD".
#pragma once

#include "base/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vboard::target
{

enum class TargetKind { virtual_board, serial, tcp, command };

inline constexpr unsigned DEFAULT_BAUD = 115200;

struct TargetSpec {
    TargetKind kind = TargetKind::virtual_board;
    std::string path;             // serial: the device
    unsigned baud = DEFAULT_BAUD; // serial
    std::string host;             // tcp
    std::uint16_t port = 0;       // tcp
    std::string command;          // command: the shell command line

    bool is_virtual() const { return kind == TargetKind::virtual_board; }
};

// Reads a target as the command line gives it. The errors name what is wrong without
// repeating the whole text: "a serial target is serial:PATH[,BAUD]".
tobrin::base::Result<TargetSpec> parse_target(std::string_view text);

// The target as written on the command line, for messages: "serial:/dev/ttyS0,115200".
std::string target_text(const TargetSpec &target);

// The names of the target kinds as [target] kind gives them: "virtual", "serial" ...
const char *target_kind_name(TargetKind kind);

// The baud rates a serial line can be set to, as a sentence's list: "9600, 19200, ...".
std::string baud_rates_text();

// True for a baud rate that a serial line can be set to.
bool is_baud_rate(unsigned baud);

} // namespace vboard::target
