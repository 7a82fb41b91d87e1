// ADDR:PORT: the accepted forms, each refusal with its sentence, and the printed form.
#include "base/host_port.h"

#include <gtest/gtest.h>

using tobrin::base::host_port_text;
using tobrin::base::parse_host_port;

TEST(HostPort, ReadsHostAndPort)
{
    struct Case {
        const char *text;
        const char *host;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", "127.0.0.1", 8080},
        {"0.0.0.0:0", "0.0.0.0", 0},
        {"localhost:65535", "localhost", 65535},
        {"[::1]:9000", "::1", 9000},
        {"[::]:00080", "::", 80},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = parse_host_port(c.text);
        ASSERT_TRUE(r) << r.message();
        EXPECT_EQ(r->host, c.host);
        EXPECT_EQ(r->port, c.port);
    }
}

TEST(HostPort, RefusesWithASentenceNamingThePart)
{
    struct Case {
        const char *text;
        const char *message;
    };
    const Case cases[] = {
        {"8080", "'8080' is not ADDR:PORT"},
        {"", "'' is not ADDR:PORT"},
        {":8080", "':8080' is not ADDR:PORT"},
        {"[]:8080", "'[]:8080' is not ADDR:PORT"},
        {"::1:8080", "'::1:8080' is not ADDR:PORT"},
        {"127.0.0.1:", "'' in '127.0.0.1:' is not a port number (0 to 65535)"},
        {"127.0.0.1:65536", "'65536' in '127.0.0.1:65536' is not a port number (0 to 65535)"},
        {"127.0.0.1:80a", "'80a' in '127.0.0.1:80a' is not a port number (0 to 65535)"},
        {"127.0.0.1:-1", "'-1' in '127.0.0.1:-1' is not a port number (0 to 65535)"},
        {"127.0.0.1:0000080", "'0000080' in '127.0.0.1:0000080' is not a port number (0 to 65535)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = parse_host_port(c.text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.message(), c.message);
    }
}

TEST(HostPort, PrintsWhatItReads)
{
    EXPECT_EQ(host_port_text("127.0.0.1", 20000), "127.0.0.1:20000");
    EXPECT_EQ(host_port_text("::1", 80), "[::1]:80");
    for (const char *text : {"127.0.0.1:20000", "[fe80::1]:0", "localhost:8080"}) {
        const auto r = parse_host_port(text);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(host_port_text(r->host, r->port), text);
    }
}
