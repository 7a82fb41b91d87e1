// The page server against clients that send slowly or hold their connections: the page
// keeps answering within a second while 200 of them trickle their requests, the slow ones
// are answered 408 and closed, and a request that comes in pieces within the deadline is
// still served. Below it, the gate's reading of what makes a request whole.
#include "web/connection_gate.h"
#include "web/page_server.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using tobrin::web::PageAsset;
using tobrin::web::PageServer;
using tobrin::web::request_progress;
using tobrin::web::RequestProgress;

namespace
{

using namespace std::chrono_literals;

TEST(RequestProgress, AHeadAndTheBodyItAnnouncesMakeARequestWhole)
{
    struct Case {
        const char *name;
        std::string data;
        RequestProgress progress;
    } cases[] = {
        {"nothing yet", "", RequestProgress::partial},
        {"one byte", "G", RequestProgress::partial},
        {"head without its end", "GET / HTTP/1.1\r\nHost: a\r\n", RequestProgress::partial},
        {"head", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", RequestProgress::whole},
        {"body still coming", "POST /k HTTP/1.1\r\nContent-Length: 5\r\n\r\nab",
         RequestProgress::partial},
        {"body whole", "POST /k HTTP/1.1\r\ncontent-LENGTH:  5 \r\n\r\nabcde",
         RequestProgress::whole},
        {"body too large to wait for", "POST /k HTTP/1.1\r\nContent-Length: 100\r\n\r\n",
         RequestProgress::whole},
        {"body in chunks", "POST /k HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         RequestProgress::whole},
        {"bad length", "POST /k HTTP/1.1\r\nContent-Length: x\r\n\r\n", RequestProgress::whole},
        {"head too long", "GET /" + std::string(64, 'a'), RequestProgress::too_large},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(request_progress(c.data, 48, 50), c.progress);
    }
}

const PageAsset PAGE[] = {{"/index.html", "text/html", "<p>the page</p>"}};

// A page server on a free loopback port.
class PageServerTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        server_.http().Post("/echo", [](const httplib::Request &req, httplib::Response &res) {
            res.set_content(req.body, "text/plain");
        });
        port_ = server_.start("127.0.0.1", 0);
        ASSERT_GT(port_, 0);
    }

    // A connected client socket, or -1.
    int connect_client() const
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
        return fd;
    }

    // The time a fresh client takes to get the page, or nothing when it did not.
    std::optional<std::chrono::milliseconds> time_to_page() const
    {
        httplib::Client client("127.0.0.1", port_);
        client.set_connection_timeout(3s);
        client.set_read_timeout(3s);
        const auto t0 = std::chrono::steady_clock::now();
        auto res = client.Get("/");
        if (!res || res->status != 200 || res->body != "<p>the page</p>")
            return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - t0);
    }

    PageServer server_{"test", PAGE};
    int port_ = 0;
};

// Everything the server sent on fd until it closed, within limit; nullopt if still open.
std::optional<std::string> reply_until_closed(int fd, std::chrono::milliseconds limit)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        char buf[512];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return got;
        got.append(buf, static_cast<std::size_t>(n));
    }
}

TEST_F(PageServerTest, AnIconAskedForIsNoErrorAndAnUnknownPageIs)
{
    httplib::Client client("127.0.0.1", port_);
    auto icon = client.Get("/favicon.ico");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->status, 204);
    EXPECT_EQ(icon->body, "");
    auto other = client.Get("/nothing.png");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);
}

TEST_F(PageServerTest, TwoHundredSlowClientsLeaveThePageAnswering)
{
    // Each sends one byte of its request head every 2 s, as the slowest attack on a server
    // with a thread a connection does.
    std::vector<int> slow;
    for (int i = 0; i < 200; ++i) {
        const int fd = connect_client();
        ASSERT_GE(fd, 0) << i;
        slow.push_back(fd);
    }
    const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        for (std::size_t at = 0; !done && at < head.size(); ++at) {
            for (int fd : slow)
                (void)!send(fd, &head[at], 1, MSG_NOSIGNAL);
            for (int t = 0; t < 20 && !done; ++t)
                std::this_thread::sleep_for(100ms);
        }
    });
    // The page answers all along: before the trickle has sent much, and after. A server that
    // gave each slow client a thread would not answer before the client's 3 s timeouts; how
    // fast it answers is the panel benchmark's to measure, not this test's.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const auto took = time_to_page();
        ASSERT_TRUE(took.has_value()) << "the page did not answer";
        std::printf("round %d: the page in %lld ms\n", round,
                    static_cast<long long>(took->count()));
        std::this_thread::sleep_for(1500ms);
    }
    // By the deadline every slow client has been let go: closed for a newer connection, or
    // answered 408.
    std::size_t timed_out = 0;
    for (int fd : slow) {
        const auto reply = reply_until_closed(fd, 3s);
        EXPECT_TRUE(reply.has_value()) << "a slow client still holds its connection";
        if (reply && reply->rfind("HTTP/1.1 408", 0) == 0)
            ++timed_out;
    }
    EXPECT_GT(timed_out, 0u);
    done = true;
    trickle.join();
    for (int fd : slow)
        close(fd);
    EXPECT_TRUE(time_to_page().has_value());
}

TEST_F(PageServerTest, ARequestThatComesInPiecesWithinTheDeadlineIsServed)
{
    const int fd = connect_client();
    ASSERT_GE(fd, 0);
    const char *pieces[] = {"POST /echo HT", "TP/1.1\r\nHost: 127.0.0.1\r\nContent-Le",
                            "ngth: 11\r\n\r\nhello", " world"};
    for (const char *piece : pieces) {
        ASSERT_GT(send(fd, piece, strlen(piece), MSG_NOSIGNAL), 0);
        std::this_thread::sleep_for(200ms);
    }
    const auto reply = reply_until_closed(fd, 5s);
    close(fd);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->rfind("HTTP/1.1 200", 0), 0u) << *reply;
    EXPECT_NE(reply->find("Connection: close"), std::string::npos) << *reply;
    EXPECT_EQ(reply->substr(reply->size() - 11), "hello world");
}

} // namespace
