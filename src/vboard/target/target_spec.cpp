// The target's text read and written back, and the baud rates termios knows.
#include "target_spec.h"

#include "base/host_port.h"
#include "base/unsigned_number.h"

#include <iterator>

namespace vboard::target
{

namespace
{

constexpr unsigned BAUD_RATES[] = {1200,    2400,    4800,    9600,    19200,  38400,  57600,
                                   115200,  230400,  460800,  500000,  576000, 921600, 1000000,
                                   1152000, 1500000, 2000000, 3000000, 4000000};

using tobrin::base::Error;
using tobrin::base::Result;

Result<TargetSpec> parse_serial(std::string_view rest)
{
    TargetSpec t;
    t.kind = TargetKind::serial;
    auto comma = rest.rfind(',');
    t.path = std::string(rest.substr(0, comma));
    if (comma != std::string_view::npos) {
        std::string_view baud = rest.substr(comma + 1);
        auto number = tobrin::base::parse_unsigned(baud, 4000000);
        if (!number || !is_baud_rate(static_cast<unsigned>(*number)))
            return Error{"the baud rate '" + std::string(baud) + "' is not one of " +
                         baud_rates_text()};
        t.baud = static_cast<unsigned>(*number);
    }
    if (t.path.empty())
        return Error{"a serial target is serial:PATH[,BAUD], the path is missing"};
    return t;
}

Result<TargetSpec> parse_tcp(std::string_view rest)
{
    auto address = tobrin::base::parse_host_port(rest);
    if (!address)
        return Error{"a console server is tcp:HOST:PORT: " + address.message()};
    if (address->port == 0)
        return Error{"a console server is tcp:HOST:PORT, the port is 0"};
    TargetSpec t;
    t.kind = TargetKind::tcp;
    t.host = address->host;
    t.port = address->port;
    return t;
}

} // namespace

bool is_baud_rate(unsigned baud)
{
    for (unsigned b : BAUD_RATES)
        if (b == baud)
            return true;
    return false;
}

std::string baud_rates_text()
{
    std::string text;
    for (unsigned b : BAUD_RATES)
        text += (text.empty() ? "" : ", ") + std::to_string(b);
    return text;
}

Result<TargetSpec> parse_target(std::string_view text)
{
    if (text == "virtual")
        return TargetSpec{};
    if (text.starts_with("serial:"))
        return parse_serial(text.substr(7));
    if (text.starts_with("tcp:"))
        return parse_tcp(text.substr(4));
    if (text.starts_with("command:")) {
        if (text.size() == 8)
            return Error{"a command target is command:CMD, the command is missing"};
        TargetSpec t;
        t.kind = TargetKind::command;
        t.command = std::string(text.substr(8));
        return t;
    }
    return Error{"not a target: virtual, serial:PATH[,BAUD], tcp:HOST:PORT or command:CMD"};
}

std::string target_text(const TargetSpec &target)
{
    switch (target.kind) {
    case TargetKind::virtual_board:
        return "virtual";
    case TargetKind::serial:
        return "serial:" + target.path + "," + std::to_string(target.baud);
    case TargetKind::tcp:
        return "tcp:" + tobrin::base::host_port_text(target.host, target.port);
    case TargetKind::command:
        return "command:" + target.command;
    }
    return "?";
}

const char *target_kind_name(TargetKind kind)
{
    constexpr const char *NAMES[] = {"virtual", "serial", "tcp", "command"};
    static_assert(std::size(NAMES) == static_cast<std::size_t>(TargetKind::command) + 1);
    return NAMES[static_cast<int>(kind)];
}

} // namespace vboard::target
