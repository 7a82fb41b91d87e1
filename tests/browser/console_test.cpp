// The program's console beside the front panel (vboard run --panel): the program's output
// reaches both vboard's standard output and the page's state; a line from the page reaches
// the program's input between whole lines of vboard's own input, never inside one; the end
// of vboard's input ends the program's, after which the page's lines are refused.
#include "page_client.h"
#include "process_runner.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace
{

using namespace std::chrono_literals;
using testsupport::BackgroundProcess;

// vboard run --panel on a free port with a program, and a client for its page.
class ConsoleBoard
{
  public:
    explicit ConsoleBoard(const std::vector<std::string> &program)
    {
        std::vector<std::string> argv{VBOARD_BIN,    "run",          "--panel",
                                      "127.0.0.1:0", "--no-preload", "--"};
        argv.insert(argv.end(), program.begin(), program.end());
        board_ = std::make_unique<BackgroundProcess>(argv);
        const std::string line = "front panel at http://127.0.0.1:";
        EXPECT_TRUE(board_->wait_for_output(
            [&](const std::string &, const std::string &err) {
                const auto at = err.find(line);
                if (at == std::string::npos || err.find('\n', at) == std::string::npos)
                    return false;
                port_ = std::atoi(err.c_str() + at + line.size());
                // The printed address carries the page's key: "/?key=KEY".
                const auto key = err.find("?key=", at);
                if (key != std::string::npos)
                    key_ = err.substr(key + 5, err.find('\n', key) - key - 5);
                return true;
            },
            10s));
        client_ = webtest::page_client(port_, key_);
    }

    BackgroundProcess &process() { return *board_; }

    int send_line(const std::string &line)
    {
        const nlohmann::json body = {{"line", line}};
        auto r = client_->Post("/api/console", body.dump(), "application/json");
        return r ? r->status : -1;
    }

    nlohmann::json console()
    {
        auto r = client_->Get("/api/state");
        if (!r || r->status != 200)
            return nullptr;
        return nlohmann::json::parse(r->body)["console"];
    }

    // Waits up to 5 s for the page's console to satisfy ready; the last console seen then
    // (null when none came or it never did).
    nlohmann::json wait_for_console(const std::function<bool(const nlohmann::json &)> &ready)
    {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto c = console();
            if (c.is_object() && ready(c))
                return c;
            std::this_thread::sleep_for(20ms);
        }
        return nullptr;
    }

    // Waits until vboard's standard output is exactly text.
    bool output_becomes(const std::string &text)
    {
        return board_->wait_for_output(
            [&](const std::string &out, const std::string &) { return out == text; }, 5s);
    }

  private:
    std::unique_ptr<BackgroundProcess> board_;
    std::unique_ptr<httplib::Client> client_;
    int port_ = 0;
    std::string key_;
};

TEST(PanelConsole, PageLinesGoInBetweenWholeLinesOfTheTerminal)
{
    ConsoleBoard board({"cat"});
    board.process().write_stdin("ab");
    ASSERT_TRUE(board.output_becomes("ab")) << "cat's output comes through vboard";
    // Typed at the terminal up to "ab": the page's line waits for the end of that line.
    EXPECT_EQ(board.send_line("page"), 202);
    std::this_thread::sleep_for(300ms);
    board.process().write_stdin("c\n");
    // A standard output that is not a terminal carries the program's output alone.
    EXPECT_TRUE(board.output_becomes("abc\npage\n"));
    // The page shows both sides: what went in ("ab", "c", the page's line) and what came out,
    // 18 bytes in all.
    auto console = board.wait_for_console([](const nlohmann::json &c) { return c["bytes"] == 18; });
    ASSERT_TRUE(console.is_object());
    const std::string text = console["text"];
    EXPECT_EQ(text.substr(0, 4), "abab") << text;
    // The line typed and the program's answer to it may cross: each shows twice.
    const auto count = [&](const std::string &what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("c\n"), 2u) << text;
    EXPECT_EQ(count("page\n"), 2u) << text;
    EXPECT_EQ(console["input"], true);

    EXPECT_EQ(board.send_line("two\nlines"), 400);
    EXPECT_EQ(board.send_line(std::string(5000, 'x')), 400);
    board.process().close_stdin();
    auto r = board.process().wait(10s);
    EXPECT_EQ(r.status, 0) << "cat ended with its input: " << r.err;
    EXPECT_EQ(r.out, "abc\npage\n");
}

TEST(PanelConsole, TheEndOfVboardsInputEndsTheProgramsAndThePagesLines)
{
    // The program reads its input to the end, says so, and stays a while.
    ConsoleBoard board({"/bin/sh", "-c", "cat; echo input ended; sleep 2"});
    EXPECT_EQ(board.send_line("from the page"), 202);
    ASSERT_TRUE(board.output_becomes("from the page\n"));
    board.process().close_stdin();
    ASSERT_TRUE(board.output_becomes("from the page\ninput ended\n"));
    EXPECT_EQ(board.send_line("too late"), 409);
    EXPECT_TRUE(board.wait_for_console([](const nlohmann::json &c) { return c["input"] == false; })
                    .is_object());
    EXPECT_EQ(board.process().wait(10s).status, 0);

    // A line the page was told was taken reaches the program, even when vboard's input ends
    // at once after it; so does one sent while the terminal's line was only half typed.
    ConsoleBoard again({"cat"});
    again.process().write_stdin("half");
    EXPECT_EQ(again.send_line("taken"), 202);
    const auto r = again.process().wait(10s); // ends vboard's input first
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "half\ntaken\n");
}

TEST(PanelConsole, ProgramOutputReachesTheConsoleAndTheTerminal)
{
    // Output without a line end and a byte that is not UTF-8: the terminal gets the bytes,
    // the page a replacement character.
    ConsoleBoard board(
        {"/bin/sh", "-c", "printf 'Input Test Num:\\377'; read line; echo got $line"});
    ASSERT_TRUE(board.output_becomes("Input Test Num:\xff"));
    EXPECT_TRUE(board
                    .wait_for_console([](const nlohmann::json &c) {
                        return c["text"] == "Input Test Num:\xef\xbf\xbd";
                    })
                    .is_object());
    EXPECT_EQ(board.send_line("7"), 202);
    auto r = board.process().wait(10s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Input Test Num:\xffgot 7\n");
}

} // namespace
