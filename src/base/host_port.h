// ADDR:PORT, the form in which the host tools take and print the addresses they listen on:
// "127.0.0.1:8080", "localhost:0", "[::1]:20000".
#pragma once

#include "base/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tobrin::base
{

struct HostPort {
    std::string host;       // as given; an IPv6 address without its brackets
    std::uint16_t port = 0; // 0: any free port
};

// Reads ADDR:PORT. The host is what comes before the last colon, not empty, and an IPv6
// address in brackets (a bare one would be ambiguous); the port is 1 to 5 decimal digits
// from 0 to 65535. Whether the host must be a numeric address is the caller's to check.
// The errors say what is wrong without repeating the text (the caller names it): "not
// ADDR:PORT", "the port 'PORT' is not a number from 0 to 65535".
Result<HostPort> parse_host_port(std::string_view text);

// ADDR:PORT of an address to listen on, as every host tool reads it: the host a numeric IPv4
// or IPv6 address, or "localhost", which means the loopback address 127.0.0.1 (and is
// returned as that). Errors as parse_host_port's, and "the host 'HOST' is not an IP address
// or localhost".
Result<HostPort> parse_listen_address(std::string_view text);

// The address of a page (vboard --panel, pcapp --view): ADDR:PORT as parse_listen_address
// reads it, or a port alone, which means that port on the loopback address 127.0.0.1, so
// that a page is served to this machine only unless an address is given.
Result<HostPort> parse_page_address(std::string_view text);

// True for a numeric IPv4 or IPv6 address (without brackets).
bool is_ip_address(const std::string &host);

// "HOST:PORT", an IPv6 host in brackets.
std::string host_port_text(std::string_view host, std::uint16_t port);

} // namespace tobrin::base
