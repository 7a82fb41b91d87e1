// The console kept for the page: the window on its last bytes, the count of all of them, the
// way in for lines and the listener told of each change.
#include "console_log.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using vboard::panel_web::ConsoleLog;

TEST(ConsoleLog, KeepsTheLastBytesAndCountsThemAll)
{
    ConsoleLog log;
    EXPECT_EQ(log.view().text, "");
    log.append("Input Test Num:");
    log.append("");
    EXPECT_EQ(log.view().text, "Input Test Num:");
    EXPECT_EQ(log.view().bytes, 15u);

    // Past the window: the oldest bytes go, whether the new ones come in small pieces or in
    // one piece larger than the window.
    const std::string piece(ConsoleLog::KEPT - 5, 'a');
    log.append(piece);
    auto v = log.view();
    ASSERT_EQ(v.text.size(), ConsoleLog::KEPT);
    EXPECT_EQ(v.text.substr(0, 10), " Num:" + std::string(5, 'a')) << "the first 10 bytes went";
    log.append(std::string(ConsoleLog::KEPT, 'b') + "end");
    v = log.view();
    EXPECT_EQ(v.text, std::string(ConsoleLog::KEPT - 3, 'b') + "end");
    EXPECT_EQ(v.bytes, 15u + piece.size() + ConsoleLog::KEPT + 3);
}

TEST(ConsoleLog, LinesGoWhereTheInputIsConnectedAndTheListenerHearsOfChanges)
{
    ConsoleLog log;
    int changes = 0;
    log.set_listener([&] { ++changes; });
    EXPECT_FALSE(log.send_line("0")) << "nothing takes lines yet";
    EXPECT_FALSE(log.view().input);

    std::vector<std::string> taken;
    bool open = true;
    log.connect_input([&](const std::string &line) {
        if (open)
            taken.push_back(line);
        return open;
    });
    EXPECT_TRUE(log.view().input);
    EXPECT_TRUE(log.send_line("2"));
    open = false;
    EXPECT_FALSE(log.send_line("3"));
    EXPECT_EQ(taken, std::vector<std::string>{"2"});

    log.append("x");
    log.connect_input({});
    EXPECT_FALSE(log.view().input);
    EXPECT_EQ(changes, 3) << "connected, appended, disconnected";
    log.set_listener(nullptr);
    log.append("y");
    EXPECT_EQ(changes, 3);
}

} // namespace
