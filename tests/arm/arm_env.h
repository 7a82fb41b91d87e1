// What the arm tests share: the ARM build products (read from the manifests the ARM builds
// write), the qemu-arm command line, and a fixture that skips when the tools are missing.
#pragma once

#include "process_runner.h"

#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace armtest
{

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

// qemu-arm as the CPU the build is for (ti925t, the ARMv4T model, for musl builds; arm926
// for glibc ones) with the build's target root.
std::vector<std::string> qemu_for(const ArmBuild &build);

// Skips the test when the cross compilers, qemu-arm or musl's source are missing, else loads
// the builds and fails when they are missing: the arm.build fixture makes them.
class ArmTest : public testing::Test
{
  protected:
    void SetUp() override;

    // qemu-arm for the dynamic musl build: the ARMv4T model.
    std::vector<std::string> qemu() const;

    ArmBuild dynamic_;      // the arm preset: vemo and the shim against musl
    ArmBuild static_;       // the arm-static preset: the board image
    ArmBuild glibc_;        // arm-glibc: Debian's armel glibc (ARMv5TE)
    ArmBuild glibc_static_; // arm-glibc-static
};

// Run options: standard input and a deadline (qemu-arm start-up is slower than a host program).
testsupport::RunOptions run_options(const std::string &stdin_text = "",
                                    std::chrono::milliseconds timeout = std::chrono::seconds(60));

std::string qemu_path();
std::string isa_check_script();
std::string insn_plugin();
std::string stack_depth_tool();
std::string elf2bflt_tool();

} // namespace armtest
