// Reading and writing ADDR:PORT.
#include "base/host_port.h"

#include "base/unsigned_number.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace tobrin::base
{

namespace
{

// Three readers stack on one another: the page form hands anything but a bare port to the listen
// form, which takes the plain split and then narrows the host to a numeric address. An error from
// a lower reader passes up unchanged. No name is looked up and no state is kept between calls.
std::string quoted(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

} // namespace

Result<HostPort> parse_host_port(std::string_view text)
{
    // "[::1]:20000" splits into "[::1]" and "20000"; a bare "::1" splits into ":" and "1" and is
    // refused for the colon left in its host.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return Error{"not ADDR:PORT"};
    std::string_view host = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    // The size test keeps front() and back() off an empty host; "[]" ends up empty and is refused
    // below.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string_view::npos)
        return Error{"not ADDR:PORT (an IPv6 address goes in brackets)"};
    if (host.empty())
        return Error{"not ADDR:PORT (no address before the colon)"};
    // The length cap refuses "000080" although its value would fit.
    const auto number = port.size() <= 5 ? parse_unsigned(port, 65535) : std::nullopt;
    if (!number)
        return Error{"the port " + quoted(port) + " is not a number from 0 to 65535"};
    return HostPort{std::string(host), static_cast<std::uint16_t>(*number)};
}

Result<HostPort> parse_listen_address(std::string_view text)
{
    auto address = parse_host_port(text);
    if (!address)
        return address;
    // Replaced before the numeric check, which would refuse the name.
    if (address->host == "localhost") {
        address->host = "127.0.0.1";
        return address;
    }
    if (!is_ip_address(address->host))
        return Error{"the host " + quoted(address->host) + " is not an IP address or localhost"};
    return address;
}

Result<HostPort> parse_page_address(std::string_view text)
{
    // Empty text does not count as a port; it goes on and fails for want of a colon.
    const bool port_alone =
        !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    if (!port_alone)
        return parse_listen_address(text);
    const auto number = text.size() <= 5 ? parse_unsigned(text, 65535) : std::nullopt;
    if (!number)
        return Error{"the port " + quoted(text) + " is not a number from 0 to 65535"};
    return HostPort{"127.0.0.1", static_cast<std::uint16_t>(*number)};
}

bool is_ip_address(const std::string &host)
{
    // Sixteen bytes, so the four of an IPv4 address fit too.
    in6_addr bytes{};
    return inet_pton(AF_INET, host.c_str(), &bytes) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &bytes) == 1;
}

std::string host_port_text(std::string_view host, std::uint16_t port)
{
    const bool v6 = host.find(':') != std::string_view::npos;
    std::string text = v6 ? "[" + std::string(host) + "]" : std::string(host);
    return text + ":" + std::to_string(port);
}

} // namespace tobrin::base
