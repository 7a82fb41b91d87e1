// The address of a served page, as vboard and pcapp print it once their server listens.
#pragma once

#include <string>

namespace tobrin::web
{

// "http://HOST:PORT/" for the page at host and port (IPv6 hosts in brackets).
std::string page_url(const std::string &host, int port);
// "http://HOST:PORT/?key=KEY": the owner's way in, which hands the page's cookie out.
std::string page_url(const std::string &host, int port, const std::string &key);

} // namespace tobrin::web
