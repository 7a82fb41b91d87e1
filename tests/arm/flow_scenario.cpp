// Running and checking one flow scenario, with the PC App peer when the flow streams.
#include "flow_scenario.h"

#include <gtest/gtest.h>

#include <memory>

namespace armtest {

BoardResult run_scenario(const Scenario &scenario, Build build, const ArmBuild &arm,
                         const testsupport::TempDir &dir)
{
    const char *where = build == Build::host ? "host" : "ARM";
    std::unique_ptr<PcPeer> peer;
    std::size_t captures = 0;
    if (!scenario.pc_messages.empty()) {
        peer = std::make_unique<PcPeer>(20000, scenario.pc_messages, kFrameSize);
        if (!peer->listen_error().empty()) {
            ADD_FAILURE() << peer->listen_error();
            return {};
        }
        for (const auto &m : scenario.pc_messages)
            captures += (m[0] != 0 && m[0] != 1) ? 1 : 0;
    }

    BoardResult result = run_on_board(build, scenario.run, arm, dir);
    const auto &run = result.run;
    EXPECT_FALSE(run.timed_out) << where;
    EXPECT_EQ(run.status, scenario.status) << where << "\n" << run.out << run.err;
    auto missing = find_text_in_order(run.out, scenario.output);
    EXPECT_EQ(missing, "") << where << ": standard output lacks this text (in order):\n" << run.out;
    EXPECT_FALSE(result.records.empty()) << where << ": no trace\n" << run.err;
    auto absent = find_in_order(result.records, scenario.trace);
    EXPECT_EQ(absent, "") << where << ": trace lacks this record (in order)\n" << result.trace;
    for (const auto &[pattern, n] : scenario.counts)
        EXPECT_EQ(count_of(result.records, pattern), n) << where << ": records " << describe(pattern);

    if (peer) {
        PeerOutcome pc = peer->finish();
        EXPECT_EQ(pc.error, "") << where;
        EXPECT_TRUE(pc.connected) << where;
        EXPECT_EQ(pc.frames.size(), captures) << where;
        for (const auto &frame : pc.frames)
            EXPECT_EQ(frame.size(), kFrameSize) << where;
        EXPECT_EQ(pc.bytes_after_stop, 0u) << where << ": the board sends nothing but frames";
        EXPECT_TRUE(pc.board_closed) << where;
        result.frames = std::move(pc.frames);
    }
    return result;
}

void expect_arm_as_host(const Scenario &scenario, const ArmBuild &arm,
                        const testsupport::TempDir &dir)
{
    auto host = run_scenario(scenario, Build::host, arm, dir);
    auto target = run_scenario(scenario, Build::arm, arm, dir);
    ASSERT_FALSE(host.trace.empty());
    const std::string host_trace = comparable_trace(host.trace);
    const std::string arm_trace = comparable_trace(target.trace);
    EXPECT_TRUE(host_trace == arm_trace) << "host trace:\n" << host_trace << "\nARM trace:\n" << arm_trace;
    EXPECT_TRUE(host.frames == target.frames) << "the ARM board sent other frame bytes";
    EXPECT_EQ(host.run.out, target.run.out);
}

} // namespace armtest
