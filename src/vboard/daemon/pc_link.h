// The board's links to its PC: the program's TCP connection to the PC App's port goes to the
// PC App of the board's own run (vboard run --pc), and the mirror's connection to the mirror
// of its own run (--mirror-to), whatever address the program uses. The board answers the
// shim's question where a connection goes, and keeps the last one to the PC App's port.
#pragma once

#include "base/result.h"
#include "board_clock.h"

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace vboard
{

// An IPv4 address and port as a program connects to it.
struct InetAddress {
    std::array<std::uint8_t, 4> ip{};
    std::uint16_t port = 0;
    bool operator==(const InetAddress &) const = default;

    // "127.0.0.1:20000".
    std::string text() const;
    // The bus's form: the 4 address bytes, then the port, in network byte order.
    static InetAddress from_bus(std::span<const std::uint8_t> bytes);
    void to_bus(std::span<std::uint8_t> bytes) const;
};

// Where the program's connections go, by the port it asked for.
using PortLinks = std::map<std::uint16_t, InetAddress>;

// ADDR:PORT of a listener to connect to: a numeric IPv4 address or localhost (127.0.0.1), and
// a port from 1 to 65535; `whose` names the listener for port 0 ("PC App's"). Errors in the
// form of tobrin::base::parse_host_port's.
tobrin::base::Result<InetAddress> parse_link_address(std::string_view text, std::string_view whose);
// ADDR:PORT of a PC App to connect to.
tobrin::base::Result<InetAddress> parse_pc_address(std::string_view text);

// A connection of the program to a port of its PC (the PC App's, the mirror's): when, the
// address the program asked for and the one it went to.
struct PcConnection {
    BoardTime t = 0;
    InetAddress asked;
    InetAddress to;
    // The camera's frames handed out before it: the front panel counts the frames since.
    std::uint64_t camera_frames = 0;
};

} // namespace vboard
