// Page addresses.
#include "page_url.h"

#include "base/host_port.h"

namespace tobrin::web
{

// Keyed addresses extend the plain one, and the key is appended as given, so it must already suit
// a query.
std::string page_url(const std::string &host, int port)
{
    return "http://" + base::host_port_text(host, static_cast<std::uint16_t>(port)) + "/";
}

std::string page_url(const std::string &host, int port, const std::string &key)
{
    return page_url(host, port) + "?key=" + key;
}

} // namespace tobrin::web
