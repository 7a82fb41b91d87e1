// The factory scenario with the ARM vemo under qemu-arm on the native virtual board: the
// same verdicts as the host build, every test passed.
#include "board_run.h"
#include "process_runner.h"
#include "virtual_board.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace
{

using armtest::Build;

class ArmScenario : public armtest::ArmTest
{
};

TEST_F(ArmScenario, FactoryScenarioPasses)
{
    // The ARM build's default PC address is the board network's: the PC App listens on
    // loopback here.
    auto command = armtest::board_command(Build::arm, dynamic_, {}, {"-i", "127.0.0.1"}, "");
    testsupport::TempDir dir;
    std::vector<std::string> argv{testsupport::vboard_path(), "test",  FACTORY_SCENARIO, "--json",
                                  dir.file("r.json"),         "--out", dir.file("run")};
    argv.insert(argv.end(), command.options.begin(), command.options.end());
    argv.push_back("--");
    argv.insert(argv.end(), command.program.begin(), command.program.end());
    auto r = testsupport::run_process(argv, armtest::run_options("", std::chrono::seconds(240)));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto report = nlohmann::json::parse(testsupport::read_file(dir.file("r.json")));
    EXPECT_EQ(report["program"][0], armtest::qemu_path());
    ASSERT_EQ(report["tests"].size(), 6u);
    for (const auto &t : report["tests"])
        EXPECT_EQ(t["verdict"], "passed") << t["name"] << ": " << t["failure"];
}

} // namespace
