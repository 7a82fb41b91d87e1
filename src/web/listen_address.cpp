// Parsing of ADDR:PORT listening addresses.
#include "listen_address.h"

namespace tobrin::web
{

std::optional<ListenAddress> parse_listen_address(std::string_view text)
{
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string_view host = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);

    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string_view::npos)
        return std::nullopt; // a bare IPv6 address is ambiguous: ask for brackets
    // Five digits keep value at 99999 or less, so the sum below cannot overflow. Leading zeros
    // count: "00080" is 80, "000080" is refused.
    if (host.empty() || port.empty() || port.size() > 5)
        return std::nullopt;

    int value = 0;
    for (char c : port) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > 65535)
        return std::nullopt;
    return ListenAddress{std::string(host), value};
}

std::string page_url(const std::string &host, int port)
{
    const bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
}

} // namespace tobrin::web
