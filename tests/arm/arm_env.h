// What the arm tests share: the ARM build products (read from the manifests the ARM builds
// write), the qemu-arm command line, and a fixture that skips when the tools are missing.
#pragma once

#include "process_runner.h"

#include <gtest/gtest.h>

#include <chrono>

#include <map>
#include <string>
#include <vector>

namespace armtest {

// Why the arm tests cannot run on this machine; empty when they can.
std::string missing_tools();

// NAME=VALUE lines of an ARM build's manifest; empty when the file does not exist.
std::map<std::string, std::string> read_manifest(const std::string &path);

std::vector<std::string> split(const std::string &text, char separator);

struct ArmBuild {
    std::map<std::string, std::string> entries;
    // The named entry; the test fails (and the value is empty) when the build lacks it.
    std::string get(const std::string &name) const;
};

// Skips the test when the cross compiler or qemu-arm is missing, else loads both builds
// (dynamic and static) and fails when they are missing: the arm.build fixture makes them.
class ArmTest : public testing::Test {
protected:
    void SetUp() override;

    // qemu-arm as an ARM926 with the target root of the cross toolchain.
    std::vector<std::string> qemu() const;

    ArmBuild dynamic_;
    ArmBuild static_;
};

// Run options: standard input and a deadline (qemu-arm start-up is slower than a host program).
testsupport::RunOptions run_options(const std::string &stdin_text = "",
                                    std::chrono::milliseconds timeout = std::chrono::seconds(60));

std::string qemu_path();
std::string isa_check_script();
std::string insn_plugin();

} // namespace armtest
