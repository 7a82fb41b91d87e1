// The factory scenario with the ARM vemo under qemu-arm on the native virtual board: the
// same verdicts as the host build, every test passed, two runs at once beside another
// program on the PC App's port.
#include "board_run.h"
#include "pc_stand_in.h"
#include "process_runner.h"
#include "trace.h"
#include "virtual_board.h"

#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>

namespace
{

using armtest::Build;

class ArmScenario : public armtest::ArmTest
{
};

TEST_F(ArmScenario, TwoRunsAtOnceBesideAForeignPcAppBothPass)
{
    // The ARM build's default PC address is the board network's; each run's board sends the
    // connection to the PC App's port to the PC App of its own run, on a free port, so that
    // neither meets the program on 127.0.0.1:20000 that accepts and closes every connection,
    // nor the other run.
    testsupport::ForeignPcApp foreign;
    auto command = armtest::board_command(Build::arm, dynamic_, {}, {}, "");
    testsupport::TempDir one, two;
    std::vector<const testsupport::TempDir *> dirs{&one, &two};
    std::vector<std::unique_ptr<testsupport::BackgroundProcess>> runs;
    for (const auto *dir : dirs) {
        std::vector<std::string> argv{
            testsupport::vboard_path(), "test",  FACTORY_SCENARIO, "--json",
            dir->file("r.json"),        "--out", dir->file("run")};
        argv.insert(argv.end(), command.options.begin(), command.options.end());
        argv.push_back("--");
        argv.insert(argv.end(), command.program.begin(), command.program.end());
        runs.push_back(std::make_unique<testsupport::BackgroundProcess>(
            argv, armtest::run_options("", std::chrono::seconds(240))));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE("run " + std::to_string(i + 1));
        auto r = runs[i]->wait(std::chrono::seconds(240));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        auto report = nlohmann::json::parse(testsupport::read_file(dirs[i]->file("r.json")));
        EXPECT_EQ(report["program"][0], armtest::qemu_path());
        ASSERT_EQ(report["tests"].size(), 6u);
        for (const auto &t : report["tests"])
            EXPECT_EQ(t["verdict"], "passed") << t["name"] << ": " << t["failure"];
        auto connects =
            testsupport::read_trace(dirs[i]->file("run/trace.jsonl")).of("board", "connect");
        ASSERT_EQ(connects.size(), 2u);
        for (const auto &c : connects) {
            EXPECT_NE(c.value("asked", ""), c.value("to", "")) << c.dump();
            EXPECT_TRUE(c.value("asked", "").ends_with(":20000")) << c.dump();
        }
    }
}

} // namespace
