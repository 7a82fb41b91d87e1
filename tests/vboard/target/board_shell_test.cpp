// The shell dialogue against the stand-in board (as a program behind the console): the
// prompt, a login, the start line, the echo dropped whether the board echoes or not, the
// exit status, a board that never shows its prompt, a reset, a program ended at the finish.
#include "board_shell.h"

#include <gtest/gtest.h>
#include <thread>

namespace vboard::target
{
namespace
{

using Shell = std::unique_ptr<BoardShell>;

tobrin::base::Result<Shell> start_on(const std::string &board_options, ShellSettings s)
{
    auto link = ConsoleLink::open(
        *parse_target(std::string("command:") + STAND_IN_BOARD + " --stdio " + board_options));
    // The link and the shell have different result types, so a failure to open is passed on by its
    // message.
    if (!link)
        return tobrin::base::Error{link.message()};
    return BoardShell::start(std::move(*link), s, "");
}

// Waits (up to 20 s) until the console holds text, or the shell's report has come.
bool wait_for(BoardShell &shell, const std::string &text)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Searches everything still kept on each round, so text that arrives in several pieces is
    // found once it is complete.
    while (shell.console_from(0).text.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        // Waits for output beyond what is already there, but briefly, so that the deadline is
        // checked even when the board is silent.
        shell.wait_for_console(shell.console_size(), 50);
    }
    return true;
}

// Gives an empty result if no status comes within 20 seconds. Callers turn that into -1, which no
// program can exit with.
std::optional<int> wait_for_status(BoardShell &shell)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!shell.exit_status() && std::chrono::steady_clock::now() < until)
        shell.wait_for_console(shell.console_size(), 50);
    return shell.exit_status();
}

TEST(BoardShell, StartLineRunsAndTheShellGivesTheExitStatus)
{
    // The same checks must hold on a board that echoes what is typed and on one that does not.
    for (const char *echo : {"", "--no-echo"}) {
        ShellSettings s;
        // The inner sh gives the line a status of 3 without ending the shell that has to report
        // it.
        s.start = "echo started; read answer; echo \"answer $answer\"; sh -c 'exit 3'";
        auto shell = start_on(echo, s);
        ASSERT_TRUE(shell) << shell.message();
        ASSERT_TRUE(wait_for(**shell, "started\n")) << (*shell)->console_from(0).text;
        ASSERT_TRUE((*shell)->send_line("42"));
        ASSERT_TRUE(wait_for(**shell, "answer 42\n"));
        EXPECT_EQ(wait_for_status(**shell).value_or(-1), 3) << (*shell)->console_from(0).text;
        std::string console = (*shell)->console_from(0).text;
        // What the runner typed is not what the program wrote: neither line's echo is left.
        EXPECT_EQ(console.find("echo started"), std::string::npos) << echo << ": " << console;
        // "answer " is seven characters long. If the first "42" on the console is the one inside
        // "answer 42", no echo of the typed line came before it.
        EXPECT_EQ(console.find("42\n"), console.find("answer 42\n") + 7) << console;
        EXPECT_EQ(console.find('\r'), std::string::npos) << "terminal line ends read as LF";
        EXPECT_EQ((*shell)->finish(), 3);
    }
}

TEST(BoardShell, LogsInWhenTheBoardAsks)
{
    ShellSettings s;
    s.start = "echo in";
    s.login = "root";
    s.password = "bench-secret";
    auto shell = start_on("--login root --password bench-secret", s);
    ASSERT_TRUE(shell) << shell.message();
    EXPECT_EQ(wait_for_status(**shell).value_or(-1), 0);
    EXPECT_EQ((*shell)->console_from(0).text.find("bench-secret"), std::string::npos);

    // The same board now meets settings without a login, and the start has to fail rather than
    // wait for an answer nobody gives.
    s.login.reset();
    s.password.reset();
    auto no_login = start_on("--login root --password bench-secret", s);
    ASSERT_FALSE(no_login);
    EXPECT_NE(no_login.message().find("the board asks for a login and none was given"),
              std::string::npos)
        << no_login.message();

    s.login = "root";
    s.password = "wrong";
    auto refused = start_on("--login root --password bench-secret", s);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.message().find("the board refused the login"), std::string::npos)
        << refused.message();
    EXPECT_EQ(refused.message().find("wrong"), std::string::npos) << "the password never shown";
}

TEST(BoardShell, NoPromptIsAnErrorWithinTheBound)
{
    ShellSettings s;
    s.start = "vemo";
    s.prompt_seconds = 1;
    auto t0 = std::chrono::steady_clock::now();
    auto shell = start_on("--no-prompt", s);
    ASSERT_FALSE(shell);
    // Far looser than the one second set above, to leave a slow machine room, yet enough to show
    // that the wait ends.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
    EXPECT_NE(shell.message().find("the shell's prompt \"# \" did not show within 1 s; the "
                                   "console showed: "),
              std::string::npos)
        << shell.message();
    EXPECT_NE(shell.message().find("Linux version"), std::string::npos) << shell.message();
}

TEST(BoardShell, BootTextWhileTheProgramRunsIsAReset)
{
    ShellSettings s;
    s.start = "echo waiting; read line";
    auto shell = start_on("--reset-on reset-now", s);
    ASSERT_TRUE(shell) << shell.message();
    ASSERT_TRUE(wait_for(**shell, "waiting\n"));
    // Checked before the trigger is sent, so the flag seen later must come from the boot text that
    // follows it.
    EXPECT_FALSE((*shell)->reset());
    ASSERT_TRUE((*shell)->send_line("reset-now"));
    ASSERT_TRUE(wait_for(**shell, "Linux version"));
    EXPECT_TRUE((*shell)->reset());
    // The program was cut off by the reset, so it has no status to report.
    EXPECT_FALSE((*shell)->exit_status());
}

TEST(BoardShell, KeepsABoundedWindowOfAConsoleThatFloods)
{
    ShellSettings s;
    // Each "flood" line is six bytes, so 3000000 bytes are exactly 500000 whole lines and "done"
    // starts on a new line, as the search below expects.
    s.start = "yes flood | head -c 3000000; echo done";
    auto shell = start_on("--no-echo", s);
    ASSERT_TRUE(shell) << shell.message();
    ASSERT_TRUE(wait_for_status(**shell)) << (*shell)->failure();
    EXPECT_GT((*shell)->console_size(), 3000000u) << "offsets count every byte";
    auto all = (*shell)->console_from(0);
    // The start of the console was asked for, but the oldest bytes are gone, so the text returned
    // says at which offset it really begins.
    EXPECT_GT(all.from, 0u);
    EXPECT_LE(all.text.size(), 2 * CONSOLE_WINDOW);
    EXPECT_NE(all.text.find("flood\ndone\n"), std::string::npos);
    // Offsets keep counting from the first byte ever received, so this still names the last five
    // bytes after older ones were dropped.
    auto tail = (*shell)->console_from((*shell)->console_size() - 5);
    EXPECT_EQ(tail.text.size(), 5u);
}

TEST(BoardShell, FinishInterruptsAProgramThatRunsOn)
{
    ShellSettings s;
    s.start = "echo running; sleep 60";
    auto shell = start_on("", s);
    ASSERT_TRUE(shell) << shell.message();
    ASSERT_TRUE(wait_for(**shell, "running\n"));
    // A shell reports a program ended by a signal as 128 plus the signal's number, and an
    // interrupt is signal 2, hence 130. The sleep would otherwise last 60 seconds.
    EXPECT_EQ((*shell)->finish(5).value_or(-1), 130) << (*shell)->console_from(0).text;
    EXPECT_FALSE((*shell)->send_line("x"));
}

} // namespace
} // namespace vboard::target
