// Running and checking one flow scenario, with the stand-in PC App when the flow streams.
#include "flow_scenario.h"

#include "pc_stand_in.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace armtest
{
namespace
{

// Call this only once the talking thread has been joined, since it reads what that thread wrote.
// The checks are all EXPECTs, so one run reports every mismatch.
void expect_conversation(const testsupport::PcConversation &pc, const Scenario &scenario,
                         const char *where)
{
    // One frame is due per capture message: three messages of which two are captures call for
    // exactly two frames. The count is signed, hence the cast before it is compared with size().
    const auto captures =
        std::count_if(scenario.pc_messages.begin(), scenario.pc_messages.end(),
                      [](const testsupport::PcMessage &m) { return m.is_capture(); });
    EXPECT_EQ(pc.error, "") << where;
    EXPECT_TRUE(pc.connected) << where;
    EXPECT_EQ(pc.frames.size(), static_cast<std::size_t>(captures)) << where;
    for (const auto &frame : pc.frames)
        EXPECT_EQ(frame.size(), FRAME_SIZE) << where;
    EXPECT_EQ(pc.bytes_after_stop, 0u) << where << ": the board sends nothing but frames";
    EXPECT_TRUE(pc.board_closed) << where;
}

} // namespace

// A failed check does not stop the run, so the result comes back even when expectations failed.
ScenarioResult run_scenario(const Scenario &scenario, Build build, const ArmBuild &arm)
{
    const char *where = build == Build::host ? "host" : "ARM";
    // The stand-in PC App talks on a thread of its own while the board runs.
    // The board's connection to the PC App's port goes to the stand-in, or to a port where
    // nobody listens when the flow has none.
    std::optional<testsupport::PcStandIn> pc;
    testsupport::RefusingPort nobody;
    std::vector<std::string> options = scenario.board_options;
    // Declared before the thread that writes it: locals are destroyed in reverse order, so on an
    // early exit the jthread joins while talk and pc still exist.
    testsupport::PcConversation talk;
    std::jthread talker;
    if (scenario.pc_messages.empty()) {
        for (const auto &o : nobody.board_options())
            options.push_back(o);
    } else {
        pc.emplace();
        // Checked before the board starts. The empty result has an empty trace, at which
        // expect_arm_as_host stops.
        if (!pc->listening()) {
            ADD_FAILURE() << pc->listen_error();
            return {};
        }
        for (const auto &o : pc->board_options())
            options.push_back(o);
        // The lambda holds references to talk, pc and scenario, so talk must not be read until the
        // join below.
        talker = std::jthread([&] {
            talk = pc->converse(scenario.pc_messages, FRAME_SIZE, std::chrono::milliseconds{30000},
                                scenario.pc_sends_ahead);
        });
    }

    ScenarioResult result;
    result.board = testsupport::run_on_board(
        board_command(build, arm, options, scenario.args, scenario.input));
    const auto &run = result.board.result;
    const auto &trace = result.board.trace;
    EXPECT_EQ(run.status, scenario.status) << where << "\n" << run.out << run.err;
    auto missing = find_text_in_order(run.out, scenario.output);
    EXPECT_EQ(missing, "") << where << ": standard output lacks this text (in order):\n" << run.out;
    EXPECT_FALSE(trace.records.empty()) << where << ": no trace\n" << run.err;
    auto absent = find_in_order(trace.records, scenario.trace);
    EXPECT_EQ(absent, "") << where << ": trace lacks this record (in order)\n" << trace.text;
    for (const auto &[pattern, n] : scenario.counts)
        EXPECT_EQ(count_of(trace.records, pattern), n)
            << where << ": records " << describe(pattern);

    if (pc) {
        // The join makes the thread's writes to talk visible here and ensures the conversation is
        // complete.
        talker.join();
        expect_conversation(talk, scenario, where);
        // Moved only after the check above, which counts these frames.
        result.frames = std::move(talk.frames);
    }
    return result;
}

void expect_arm_as_host(const Scenario &scenario, const ArmBuild &arm)
{
    auto host = run_scenario(scenario, Build::host, arm);
    auto target = run_scenario(scenario, Build::arm, arm);
    // Without this stop, two runs that both gave no trace could compare as equal.
    ASSERT_FALSE(host.board.trace.text.empty());
    const std::string host_trace = comparable_trace(host.board.trace.text);
    const std::string arm_trace = comparable_trace(target.board.trace.text);
    EXPECT_TRUE(host_trace == arm_trace) << "host trace:\n"
                                         << host_trace << "\nARM trace:\n"
                                         << arm_trace;
    // Compared inside EXPECT_TRUE so that a mismatch does not print the frames, 320 * 240 = 76800
    // bytes each.
    EXPECT_TRUE(host.frames == target.frames) << "the ARM board sent other frame bytes";
    EXPECT_EQ(host.board.result.out, target.board.result.out);
}

} // namespace armtest
