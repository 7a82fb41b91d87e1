// Page addresses.
#include "page_url.h"

#include "base/host_port.h"

namespace tobrin::web
{

// Builds a page's URL; the cast would wrap a port above 65535.
std::string page_url(const std::string &host, int port)
{
    return "http://" + base::host_port_text(host, static_cast<std::uint16_t>(port)) + "/";
}

} // namespace tobrin::web
