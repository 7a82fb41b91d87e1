// The counting plugin under qemu-arm: exact counts inside an address range, whole-program
// counts that grow by the cost of the work added, and refused arguments.
#include "arm_env.h"
#include "process_runner.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>

namespace
{

using testsupport::run_process;

// The hand-written block in insn_sample: ten instructions a call.
constexpr uint64_t SAMPLE_BLOCK_INSNS = 10;

class ArmInsnCount : public armtest::ArmTest
{
  protected:
    void SetUp() override
    {
        ArmTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Debian's qemu-user loads plugins; a build without plugin support cannot count.
        auto probe = count({dynamic_.get("insn_sample"), "0"}, "");
        if (!probe.ok)
            GTEST_SKIP() << "qemu-arm cannot load the counting plugin: " << probe.error;
    }

    struct Count {
        bool ok = false;
        uint64_t insns = 0;
        std::string error;
    };

    // Runs an ARM program under the plugin; range is "" or "lo=...,hi=...".
    Count count(const std::vector<std::string> &program, const std::string &range)
    {
        std::string out = dir_.file("count.txt");
        std::remove(out.c_str());
        std::string plugin = armtest::insn_plugin() + ",out=" + out;
        if (!range.empty())
            plugin += "," + range;
        auto argv = qemu();
        argv.insert(argv.end(), {"-plugin", plugin});
        argv.insert(argv.end(), program.begin(), program.end());
        auto result = run_process(argv, armtest::run_options());
        Count c;
        std::string text = testsupport::read_file(out);
        if (result.status != 0 || std::sscanf(text.c_str(), "insns %" SCNu64, &c.insns) != 1) {
            c.error = "status " + std::to_string(result.status) + ": " + result.err + text;
            return c;
        }
        c.ok = true;
        return c;
    }

    // "lo=A,hi=B" of a symbol, from the program's symbol table (sizes included).
    std::string symbol_range(const std::string &program, const std::string &symbol)
    {
        std::string nm = dynamic_.get("objdump");
        nm.replace(nm.rfind("objdump"), 7, "nm");
        auto result = run_process({nm, "-S", program});
        std::istringstream in(result.out);
        std::string line;
        while (std::getline(in, line)) {
            // Lines of symbols without a size (undefined weak ones) have fewer fields.
            std::istringstream fields(line);
            std::string addr, size, type, name;
            if ((fields >> addr >> size >> type >> name) && name == symbol) {
                uint64_t lo = std::strtoull(addr.c_str(), nullptr, 16);
                uint64_t hi = lo + std::strtoull(size.c_str(), nullptr, 16);
                return "lo=" + std::to_string(lo) + ",hi=" + std::to_string(hi);
            }
        }
        ADD_FAILURE() << "no symbol " << symbol << " in " << program;
        return "lo=0,hi=1";
    }

    testsupport::TempDir dir_;
};

TEST_F(ArmInsnCount, CountsExactlyInsideARange)
{
    const std::string sample = dynamic_.get("insn_sample");
    const std::string range = symbol_range(sample, "sample_block");
    for (uint64_t calls : {0u, 1u, 1000u}) {
        auto c = count({sample, std::to_string(calls)}, range);
        ASSERT_TRUE(c.ok) << c.error;
        EXPECT_EQ(c.insns, calls * SAMPLE_BLOCK_INSNS) << calls << " calls";
    }
}

TEST_F(ArmInsnCount, WholeProgramCountGrowsWithTheWork)
{
    const std::string sample = dynamic_.get("insn_sample");
    // Counts of the same width, so that reading the argument costs the same.
    auto none = count({sample, "0000"}, "");
    auto some = count({sample, "0500"}, "");
    auto more = count({sample, "1000"}, "");
    ASSERT_TRUE(none.ok && some.ok && more.ok) << none.error << some.error << more.error;
    // Start-up is the same in every run: each 500 calls add the same count, the block's
    // ten instructions and the loop around it.
    EXPECT_EQ(more.insns - some.insns, some.insns - none.insns);
    EXPECT_GE(some.insns - none.insns, 500 * SAMPLE_BLOCK_INSNS);
    EXPECT_LT(some.insns - none.insns, 500 * (SAMPLE_BLOCK_INSNS + 10));
}

TEST_F(ArmInsnCount, RefusesBadArguments)
{
    const std::string sample = dynamic_.get("insn_sample");
    struct Case {
        const char *args;
        const char *message;
    } cases[] = {
        {"lo=0x1000", "needs both lo and hi"},          {"hi=0x1000", "needs both lo and hi"},
        {"lo=0x2000,hi=0x1000", "empty address range"}, {"lo=zero,hi=0x1000", "not an address"},
        {"lo=-1,hi=0x1000", "not an address"},          {"colour=red", "unknown argument"},
    };
    for (const auto &c : cases) {
        auto argv = qemu();
        argv.insert(argv.end(), {"-plugin", armtest::insn_plugin() + "," + c.args, sample, "0"});
        auto result = run_process(argv);
        EXPECT_NE(result.status, 0) << c.args;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.args << ": " << result.err;
    }
}

TEST_F(ArmInsnCount, CountsOneFrameOfEachRenderer)
{
    // The cost of one frame: N calls minus no call, over N. Both forms draw a 320 x 240
    // frame; the figures go to the test's output (and docs/arm.md through arm-insn-count).
    const std::string driver = dynamic_.get("draw_count");
    constexpr uint64_t CALLS = 4;
    uint64_t per_frame[2] = {};
    const char *forms[2] = {"table", "per-dot"};
    for (int i = 0; i < 2; ++i) {
        auto none = count({driver, forms[i], "0"}, "");
        auto some = count({driver, forms[i], std::to_string(CALLS)}, "");
        ASSERT_TRUE(none.ok && some.ok) << none.error << some.error;
        ASSERT_GT(some.insns, none.insns);
        per_frame[i] = (some.insns - none.insns) / CALLS;
        RecordProperty(std::string(forms[i]) + "_insns_per_frame", std::to_string(per_frame[i]));
        std::printf("%s: %" PRIu64 " instructions per frame\n", forms[i], per_frame[i]);
    }
    // A frame has 16384 dots: any renderer spends more than one instruction on each.
    EXPECT_GT(per_frame[0], 16384u);
    EXPECT_GT(per_frame[1], 16384u);
}

} // namespace
