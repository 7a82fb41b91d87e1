// ADDR:PORT: the accepted forms, each refusal with its sentence, and the printed form.
#include "base/host_port.h"

#include <gtest/gtest.h>

using tobrin::base::host_port_text;
using tobrin::base::parse_host_port;
using tobrin::base::parse_listen_address;

// Each row gives a text and the two parts it must split into. SCOPED_TRACE puts the row's text
// into any failure report, since the loop's assertions look the same for every row.
TEST(HostPort, ReadsHostAndPort)
{
    struct Case {
        const char *text;
        const char *host;
        std::uint16_t port;
    };
    // The brackets belong to the text and not to the host: "[::1]:9000" gives "::1". Ports 0 and
    // 65535 are the two ends of the range, and leading zeros do not change the value, so "00080"
    // is 80.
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
        // An assertion rather than an expectation, so that a refused text ends the test here,
        // before r-> reads a value that is not there.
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
    // The sentence follows the part that fails. "::1:8080" has colons in its host but no brackets,
    // so it gets the IPv6 hint. 65536 is one past the range, and "0000080" is refused although its
    // value would be 80: seven digits are too many, where the five of "00080" pass.
    const Case cases[] = {
        {"8080", "not ADDR:PORT"},
        {"", "not ADDR:PORT"},
        {":8080", "not ADDR:PORT (no address before the colon)"},
        {"[]:8080", "not ADDR:PORT (no address before the colon)"},
        {"::1:8080", "not ADDR:PORT (an IPv6 address goes in brackets)"},
        {"127.0.0.1:", "the port '' is not a number from 0 to 65535"},
        {"127.0.0.1:65536", "the port '65536' is not a number from 0 to 65535"},
        {"127.0.0.1:80a", "the port '80a' is not a number from 0 to 65535"},
        {"127.0.0.1:-1", "the port '-1' is not a number from 0 to 65535"},
        {"127.0.0.1:0000080", "the port '0000080' is not a number from 0 to 65535"},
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
    // Only texts already in the printed form survive the round trip. A port spelled 00080 would
    // come back as 80, so such a text does not belong in this list.
    for (const char *text : {"127.0.0.1:20000", "[fe80::1]:0", "localhost:8080"}) {
        const auto r = parse_host_port(text);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(host_port_text(r->host, r->port), text);
    }
}

TEST(HostPort, ListenAddressesAreNumericOrLocalhostForLoopback)
{
    struct Case {
        const char *text;
        const char *host; // nullptr: refused with message
        const char *message;
    };
    const Case cases[] = {
        {"localhost:8080", "127.0.0.1", nullptr},
        {"127.0.0.1:0", "127.0.0.1", nullptr},
        {"0.0.0.0:20000", "0.0.0.0", nullptr},
        {"[::1]:80", "::1", nullptr},
        {"example.org:80", nullptr, "the host 'example.org' is not an IP address or localhost"},
        {"127.0.0:80", nullptr, "the host '127.0.0' is not an IP address or localhost"},
        {"LOCALHOST:80", nullptr, "the host 'LOCALHOST' is not an IP address or localhost"},
        {"localhost", nullptr, "not ADDR:PORT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = parse_listen_address(c.text);
        // The message is null in accepted rows, so it may be compared only in the refusing branch.
        if (c.host) {
            ASSERT_TRUE(r) << r.message();
            EXPECT_EQ(r->host, c.host);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.message(), c.message);
        }
    }
}

TEST(HostPort, APagePortAloneMeansTheLoopbackAddress)
{
    struct Case {
        const char *text;
        const char *host; // nullptr: refused with message
        int port;
        const char *message;
    };
    // Digits alone are taken as a port, so "65536" gets the port's sentence; "80a" and the empty
    // text are not digits alone and get the ADDR:PORT one. The port 0 in refused rows is a filler
    // that is not compared.
    const Case cases[] = {
        {"8080", "127.0.0.1", 8080, nullptr},
        {"0", "127.0.0.1", 0, nullptr},
        {"0.0.0.0:8080", "0.0.0.0", 8080, nullptr},
        {"localhost:8081", "127.0.0.1", 8081, nullptr},
        {"65536", nullptr, 0, "the port '65536' is not a number from 0 to 65535"},
        {"123456", nullptr, 0, "the port '123456' is not a number from 0 to 65535"},
        {"80a", nullptr, 0, "not ADDR:PORT"},
        {"", nullptr, 0, "not ADDR:PORT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = tobrin::base::parse_page_address(c.text);
        if (c.host) {
            ASSERT_TRUE(r) << r.message();
            EXPECT_EQ(r->host, c.host);
            EXPECT_EQ(r->port, c.port);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.message(), c.message);
        }
    }
}
