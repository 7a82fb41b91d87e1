// A client of a page on loopback, for the tests of the pages' HTTP API: on a server the test
// starts itself, or on one a board runs.
#pragma once

#include <chrono>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <string>

namespace webtest
{

// A client of 127.0.0.1:port whose reads wait five seconds at most; with the page's key, as
// the page's owner on the command line sends it, when one is given.
inline std::unique_ptr<httplib::Client> page_client(int port, const std::string &key = {})
{
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(std::chrono::seconds(5));
    if (!key.empty())
        client->set_default_headers({{"X-Action-Key", key}});
    return client;
}

// Starts a page server on a free loopback port, and a client of it; for a fixture's SetUp.
template <class Server>
void start_page(Server &server, int &port, std::unique_ptr<httplib::Client> &client,
                const std::string &key = {})
{
    port = server.start("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    client = page_client(port, key);
}

} // namespace webtest
