// The PC links' addresses: their text, their bus form and the --pc and --mirror-to values.
#include "pc_link.h"

#include "base/host_port.h"

#include <arpa/inet.h>
#include <cstring>

namespace vboard
{

std::string InetAddress::text() const
{
    return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
           std::to_string(ip[3]) + ":" + std::to_string(port);
}

InetAddress InetAddress::from_bus(std::span<const std::uint8_t> bytes)
{
    // The caller must pass at least 6 bytes; the length is not checked here.
    InetAddress a;
    std::memcpy(a.ip.data(), bytes.data(), a.ip.size());
    // The high byte comes first: 0x4e, 0x20 gives 0x4e20, which is port 20000.
    a.port = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    return a;
}

void InetAddress::to_bus(std::span<std::uint8_t> bytes) const
{
    // The reverse of from_bus, with the same layout and the same need for room for 6 bytes.
    std::memcpy(bytes.data(), ip.data(), ip.size());
    bytes[4] = static_cast<std::uint8_t>(port >> 8);
    bytes[5] = static_cast<std::uint8_t>(port);
}

tobrin::base::Result<InetAddress> parse_link_address(std::string_view text, std::string_view whose)
{
    auto address = tobrin::base::parse_host_port(text);
    if (!address)
        return tobrin::base::Error{address.message()};
    // inet_pton takes numeric addresses only, so this one name is replaced by hand and no other is
    // resolved. The error below still quotes the host as it was given.
    std::string host = address->host == "localhost" ? "127.0.0.1" : address->host;
    InetAddress a;
    in_addr ip{};
    if (inet_pton(AF_INET, host.c_str(), &ip) != 1)
        return tobrin::base::Error{"the host '" + address->host +
                                   "' is not an IPv4 address or localhost"};
    if (address->port == 0)
        return tobrin::base::Error{"the port 0 is no " + std::string(whose) + " (1 to 65535)"};
    // inet_pton stores the address in network byte order, so its bytes copy straight into ip,
    // first number first, without a swap.
    std::memcpy(a.ip.data(), &ip, a.ip.size());
    a.port = address->port;
    return a;
}

tobrin::base::Result<InetAddress> parse_pc_address(std::string_view text)
{
    return parse_link_address(text, "PC App's");
}

} // namespace vboard
