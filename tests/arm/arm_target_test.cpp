// The ARM build products: vemo and the shim need nothing but the C library at run time,
// the static vemo has no dynamic section, vemo's own objects hold ARMv4T code only (and the
// check does reject ARMv5TE code), and the programs run under qemu-arm.
#include "arm_env.h"
#include "process_runner.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {

using armtest::ArmTest;
using testsupport::run_process;

// The shared libraries an ARM ELF file asks for, from readelf -d.
std::set<std::string> needed_libraries(const std::string &readelf, const std::string &file)
{
    auto result = run_process({readelf, "-d", file});
    EXPECT_EQ(result.status, 0) << result.err;
    std::set<std::string> needed;
    std::istringstream in(result.out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("(NEEDED)") == std::string::npos)
            continue;
        auto open = line.find('[');
        auto close = line.find(']', open);
        if (open != std::string::npos && close != std::string::npos)
            needed.insert(line.substr(open + 1, close - open - 1));
    }
    return needed;
}

// The C library, and what the C runtime may bring with it on the board.
const std::set<std::string> kRuntimeLibraries = {"libc.so.6", "ld-linux.so.3", "libgcc_s.so.1"};

TEST_F(ArmTest, VemoAndShimNeedOnlyTheCLibrary)
{
    const std::string readelf = dynamic_.get("readelf");
    for (const char *name : {"vemo", "shim"}) {
        auto needed = needed_libraries(readelf, dynamic_.get(name));
        EXPECT_TRUE(needed.count("libc.so.6")) << name << " does not name the C library";
        for (const auto &lib : needed)
            EXPECT_TRUE(kRuntimeLibraries.count(lib)) << name << " needs " << lib;
    }
}

TEST_F(ArmTest, StaticVemoHasNoDynamicSection)
{
    ASSERT_EQ(static_.get("static"), "1");
    auto header = run_process({static_.get("readelf"), "-h", "-d", static_.get("vemo")});
    ASSERT_EQ(header.status, 0) << header.err;
    EXPECT_NE(header.out.find("EXEC (Executable file)"), std::string::npos) << header.out;
    EXPECT_NE(header.out.find("There is no dynamic section"), std::string::npos) << header.out;
    EXPECT_NE(header.out.find("ARM"), std::string::npos) << header.out;
}

TEST_F(ArmTest, VemoObjectsHoldOnlyArmv4tCode)
{
    auto objects = armtest::split(dynamic_.get("vemo_objects"), ':');
    ASSERT_GE(objects.size(), 4u) << "vemo's entry and its three library sources";
    std::vector<std::string> argv = {armtest::isa_check_script(), dynamic_.get("objdump")};
    argv.insert(argv.end(), objects.begin(), objects.end());
    auto result = run_process(argv);
    EXPECT_EQ(result.status, 0) << result.out << result.err;

    // The objects are marked for ARMv4T too: the build flags reached every one.
    for (const auto &object : objects) {
        auto attributes = run_process({dynamic_.get("readelf"), "-A", object});
        EXPECT_NE(attributes.out.find("Tag_CPU_arch: v4T"), std::string::npos)
            << object << "\n" << attributes.out;
    }
}

TEST_F(ArmTest, CheckRejectsArmv5teObject)
{
    auto result = run_process(
        {armtest::isa_check_script(), dynamic_.get("objdump"), dynamic_.get("armv5te_sample")});
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("clz"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("ldrd"), std::string::npos) << result.out;
}

TEST_F(ArmTest, VemoRunsUnderQemu)
{
    // Outside the virtual board there is no /dev/lcd: the program reports it and ends 255.
    for (const armtest::ArmBuild *build : {&dynamic_, &static_}) {
        auto argv = qemu();
        argv.push_back(build->get("vemo"));
        auto result = run_process(argv, armtest::run_options("#\n"));
        EXPECT_EQ(result.status, 255) << result.out << result.err;
        EXPECT_EQ(result.out, "\nHostIP = " + build->get("vemo_default_ip") + "\nopen /dev/lcd error\n")
            << "static=" << build->get("static");
    }

    auto argv = qemu();
    argv.insert(argv.end(), {dynamic_.get("vemo"), "-h"});
    auto usage = run_process(argv);
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err, "Usage: vemo  [-i hostip] [-h\n");
}

TEST_F(ArmTest, TableRendererMatchesPerDotFormOnArm)
{
    auto argv = qemu();
    argv.insert(argv.end(), {dynamic_.get("draw_count"), "check"});
    auto result = run_process(argv, armtest::run_options());
    EXPECT_EQ(result.status, 0) << result.out << result.err;
}

} // namespace
