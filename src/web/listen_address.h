// The ADDR:PORT form of a listening address, as the --panel and --view options take it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tobrin::web
{

struct ListenAddress {
    std::string host; // as given; an IPv6 address without its brackets
    int port = 0;     // 0: any free port
};

// "127.0.0.1:8080", "localhost:0", "[::1]:8080". nullopt for anything else: no colon,
// an empty host, a port that is not a decimal number from 0 to 65535.
std::optional<ListenAddress> parse_listen_address(std::string_view text);

// "http://HOST:PORT/" for the page at host and port (IPv6 hosts in brackets).
std::string page_url(const std::string &host, int port);

} // namespace tobrin::web
