// The ARM vemo-mirror under qemu-arm on the ARMv4T model, the ARM shim below its recording
// layer, running the factory scenario while vboard mirror listens on a free port (the shim
// sends the mirror's connection there): the mirrored trace is the board's own operation for
// operation (times aside).
#include "board_run.h"
#include "pc_stand_in.h"
#include "process_runner.h"
#include "tobrin/mirror.h"
#include "trace.h"
#include "virtual_board.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace
{

using namespace std::chrono_literals;

// A trace's operations without their times (seq, t, the codec's sample counts) and without
// the key and switch events a real board does not tell.
std::vector<nlohmann::json> operations(const testsupport::Trace &trace)
{
    std::vector<nlohmann::json> ops;
    for (nlohmann::json r : trace.records) {
        if (r["dev"] == "board" && r["op"] != "sleep")
            continue;
        for (const char *time_field : {"seq", "t", "samples", "available"})
            r.erase(time_field);
        ops.push_back(std::move(r));
    }
    return ops;
}

class ArmMirror : public armtest::ArmTest
{
};

TEST_F(ArmMirror, FactoryScenarioMirroredOperationForOperation)
{
    testsupport::TempDir dir;
    // A foreign listener on the address and port the program asks for: the ARM shim sends
    // the connection to this run's mirror, on a free port, instead.
    testsupport::ForeignPcApp foreign(TOBRIN_MIRROR_PORT);
    testsupport::BackgroundProcess mirror({testsupport::vboard_path(), "mirror", "--listen",
                                           "127.0.0.1:0", "--trace", dir.file("mirror.jsonl"),
                                           "--once"});
    const std::string listening = " listening on ";
    std::string address;
    ASSERT_TRUE(mirror.wait_for_output(
        [&](const std::string &, const std::string &err) {
            const auto at = err.find(listening);
            const auto end = at == std::string::npos ? at : err.find('\n', at);
            if (end != std::string::npos)
                address = err.substr(at + listening.size(), end - at - listening.size());
            return !address.empty();
        },
        10s));

    // The ARM build's default PC address is the board network's: here the PC is loopback.
    std::vector<std::string> argv{testsupport::vboard_path(),
                                  "test",
                                  FACTORY_SCENARIO,
                                  "--out",
                                  dir.file("run"),
                                  "--mirror-to",
                                  address,
                                  "--no-preload",
                                  "--"};
    const auto qemu = armtest::qemu_for(dynamic_);
    argv.insert(argv.end(), qemu.begin(), qemu.end());
    argv.insert(argv.end(), {"-E", "LD_PRELOAD=" + dynamic_.get("shim"),
                             dynamic_.get("vemo_mirror"), "-i", "127.0.0.1"});
    const auto run = testsupport::run_process(argv, armtest::run_options("", 240s));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto mirrored = mirror.wait(60s);
    EXPECT_EQ(mirrored.status, 0) << mirrored.err;
    EXPECT_NE(mirrored.err.find(", 0 dropped"), std::string::npos) << mirrored.err;

    const auto trace = testsupport::read_trace(dir.file("run/trace.jsonl"));
    const std::string asked = "127.0.0.1:" + std::to_string(TOBRIN_MIRROR_PORT);
    int to_mirror = 0;
    for (const auto &c : trace.of("board", "connect"))
        to_mirror += c.value("asked", "") == asked && c.value("to", "") == address;
    EXPECT_EQ(to_mirror, 1) << "the mirror's connection, asked and where it went";
    const auto board_ops = operations(trace);
    const auto mirror_ops = operations(testsupport::read_trace(dir.file("mirror.jsonl")));
    EXPECT_GT(board_ops.size(), 1000u);
    ASSERT_EQ(mirror_ops.size(), board_ops.size());
    for (std::size_t i = 0; i < board_ops.size(); ++i)
        ASSERT_EQ(mirror_ops[i], board_ops[i]) << "operation " << i + 1;
}

} // namespace
