// The ARM build products: vemo and the shim need nothing but musl at run time, the board
// image has no dynamic section, everything linked for the board holds ARMv4T code only (and
// the check does reject ARMv5TE code), the programs run on qemu's ARMv4T model, and the
// glibc build does not.
#include "arm_env.h"
#include "process_runner.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <utility>

namespace
{

using armtest::ArmBuild;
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

// The program interpreter an ELF file names, from readelf -l; empty when it names none.
std::string interpreter(const std::string &readelf, const std::string &file)
{
    auto result = run_process({readelf, "-l", file});
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string marker = "[Requesting program interpreter: ";
    auto at = result.out.find(marker);
    if (at == std::string::npos)
        return {};
    at += marker.size();
    return result.out.substr(at, result.out.find(']', at) - at);
}

TEST_F(ArmTest, VemoAndShimNeedOnlyTheCLibrary)
{
    const std::string readelf = dynamic_.get("readelf");
    for (const char *name : {"vemo", "shim"}) {
        auto needed = needed_libraries(readelf, dynamic_.get(name));
        EXPECT_EQ(needed, std::set<std::string>{"libc.so"}) << name << " against musl";
    }
    EXPECT_EQ(interpreter(readelf, dynamic_.get("vemo")), "/lib/ld-musl-arm.so.1");

    // The glibc build: its C library, and what glibc's C runtime may bring with it.
    const std::set<std::string> glibc_runtime = {"libc.so.6", "ld-linux.so.3", "libgcc_s.so.1"};
    for (const char *name : {"vemo", "shim"}) {
        auto needed = needed_libraries(readelf, glibc_.get(name));
        EXPECT_TRUE(needed.count("libc.so.6")) << name << " does not name glibc";
        for (const auto &lib : needed)
            EXPECT_TRUE(glibc_runtime.count(lib)) << name << " needs " << lib;
    }
}

TEST_F(ArmTest, StaticVemoHasNoDynamicSection)
{
    for (const ArmBuild *build : {&static_, &glibc_static_}) {
        ASSERT_EQ(build->get("static"), "1");
        auto header = run_process({build->get("readelf"), "-h", "-d", build->get("vemo")});
        ASSERT_EQ(header.status, 0) << header.err;
        EXPECT_NE(header.out.find("EXEC (Executable file)"), std::string::npos) << header.out;
        EXPECT_NE(header.out.find("There is no dynamic section"), std::string::npos) << header.out;
        EXPECT_NE(header.out.find("ARM"), std::string::npos) << header.out;
    }
    EXPECT_EQ(static_.get("libc"), "musl") << "the board image is linked against musl";
}

// Everything linked for the board, C library and compiler helpers included, and the loader.
TEST_F(ArmTest, ShippedBinariesHoldOnlyArmv4tCode)
{
    std::vector<std::string> argv = {
        armtest::isa_check_script(), dynamic_.get("objdump"),    static_.get("vemo"),
        static_.get("arm_helpers"),  dynamic_.get("vemo"),       dynamic_.get("shim"),
        dynamic_.get("libc_so"),     dynamic_.get("draw_count"), dynamic_.get("insn_sample"),
        static_.get("vemo_mirror"),  dynamic_.get("vemo_mirror")};
    auto result = run_process(argv);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
}

// The glibc image, as the board got it before: Debian's armel C library is built for
// ARMv5TE, and the ARMv4T model refuses its first newer instruction.
TEST_F(ArmTest, GlibcImageIsRefusedByTheArmv4tModel)
{
    testsupport::TempDir dir; // where qemu-arm would leave a core file
    auto options = armtest::run_options();
    options.cwd = dir.path();
    auto argv = armtest::qemu_for(glibc_static_);
    argv[2] = "ti925t";
    argv.insert(argv.end(), {glibc_static_.get("vemo"), "-h"});
    auto result = run_process(argv, options);
    EXPECT_EQ(result.status, 128 + SIGILL) << result.out << result.err;
    EXPECT_EQ(result.out, "");

    // As the ARM926 it was built for, the same image runs.
    argv[2] = "arm926";
    auto arm926 = run_process(argv, options);
    EXPECT_EQ(arm926.status, 1) << arm926.err;
    EXPECT_EQ(arm926.err, "Usage: vemo  [-i hostip] [-h\n");
}

TEST_F(ArmTest, VemoObjectsHoldOnlyArmv4tCode)
{
    auto objects = armtest::split(dynamic_.get("vemo_objects"), ':');
    ASSERT_GE(objects.size(), 4u) << "vemo's entry and its three library sources";
    // The mirror's entry and its recording layer (with the bus encoder) too.
    const auto mirror = armtest::split(dynamic_.get("mirror_objects"), ':');
    EXPECT_GE(mirror.size(), 4u) << "vemo-mirror's entries, the layer and the bus encoder";
    objects.insert(objects.end(), mirror.begin(), mirror.end());
    std::vector<std::string> argv = {armtest::isa_check_script(), dynamic_.get("objdump")};
    argv.insert(argv.end(), objects.begin(), objects.end());
    auto result = run_process(argv);
    EXPECT_EQ(result.status, 0) << result.out << result.err;

    // The objects are marked for ARMv4T too: the build flags reached every one.
    for (const auto &object : objects) {
        auto attributes = run_process({dynamic_.get("readelf"), "-A", object});
        EXPECT_NE(attributes.out.find("Tag_CPU_arch: v4T"), std::string::npos) << object << "\n"
                                                                               << attributes.out;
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

// The paths that need no device, on the board image and on the dynamic vemo, as on the host.
struct DeviceFreeCase {
    const char *label;
    std::vector<std::string> args;
    std::string out; // "DEFAULT": the build's default PC address, "LAST" its last part
    std::string err;
    int status;
};

void PrintTo(const DeviceFreeCase &c, std::ostream *os)
{
    *os << c.label;
}

const std::string USAGE = "Usage: vemo  [-i hostip] [-h\n";
const std::string NO_PANEL = "open /dev/lcd error\n";

std::string bad_ip(const std::string &shown)
{
    return "bad ip.\nUseage: vemo [-i hostip] [-h]\nhostip = " + shown + "\n";
}

const DeviceFreeCase DEVICE_FREE[] = {
    {"help", {"-h"}, "", USAGE, 1},
    {"address_missing", {"-i"}, "", USAGE, 1},
    {"part_above_255", {"-i", "10.1.2.300"}, bad_ip("DEFAULT"), "", 1},
    {"three_parts", {"-i", "10.1.2"}, bad_ip("10.1.2.LAST"), "", 1},
    {"letter", {"-i", "10.1.b.3"}, bad_ip("DEFAULT"), "", 1},
    {"no_panel", {}, "\nHostIP = DEFAULT\n" + NO_PANEL, "", 255},
    {"no_panel_with_address", {"-i", "10.1.2.3"}, "\nHostIP = 10.1.2.3\n" + NO_PANEL, "", 255},
};

class ArmDeviceFree : public ArmTest, public testing::WithParamInterface<DeviceFreeCase>
{
};

// The static ELF, the flat binary made from it (an argument past argv[0] reaches it through
// musl's start-up only if that start-up understood the flat loader's stack) and the dynamic vemo.
TEST_P(ArmDeviceFree, OutputAndExitStatus)
{
    const auto &c = GetParam();
    // Outside the virtual board there is no /dev/lcd.
    for (auto [build, image] : {std::pair{&static_, "vemo"}, std::pair{&static_, "vemo_bflt"},
                                std::pair{&dynamic_, "vemo"}}) {
        const std::string ip = build->get("vemo_default_ip");
        std::string out = c.out;
        for (auto [token, value] :
             {std::pair{"DEFAULT", ip}, std::pair{"LAST", ip.substr(ip.rfind('.') + 1)}})
            for (auto at = out.find(token); at != std::string::npos; at = out.find(token))
                out.replace(at, std::string(token).size(), value);
        auto argv = armtest::qemu_for(*build);
        EXPECT_EQ(argv[2], "ti925t");
        argv.push_back(build->get(image));
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto result = run_process(argv, armtest::run_options("#\n"));
        const std::string what = std::string(image) + ", static=" + build->get("static");
        EXPECT_EQ(result.out, out) << what;
        EXPECT_EQ(result.err, c.err) << what;
        EXPECT_EQ(result.status, c.status) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ArmDeviceFree, testing::ValuesIn(DEVICE_FREE),
                         [](const testing::TestParamInfo<DeviceFreeCase> &p) {
                             return std::string(p.param.label);
                         });

// uClinux gives a program a stack of a size fixed at link time. The deepest path through the
// board image's own code, from GCC's stack use and call graph (the menu's handlers reached
// through their table), must leave room for the C library below it within 8 KiB.
TEST_F(ArmTest, BoardImageStackStaysUnder8KiB)
{
    auto objects = armtest::split(static_.get("vemo_objects"), ':');
    std::vector<std::string> argv = {armtest::stack_depth_tool(), "--readelf",
                                     static_.get("readelf")};
    argv.insert(argv.end(), objects.begin(), objects.end());
    auto result = run_process(argv);
    ASSERT_EQ(result.status, 0) << result.err;
    long bytes = 0;
    ASSERT_EQ(std::sscanf(result.out.c_str(), "deepest stack: %ld bytes", &bytes), 1) << result.out;
    EXPECT_LT(bytes, 8192) << result.out;
    EXPECT_GT(bytes, 64) << "a figure this small misses the program's frames\n" << result.out;
    // The path is named from main, and the menu's handlers are in the graph.
    EXPECT_NE(result.out.find("  int main(int, char**)\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("int Test_"), std::string::npos) << result.out;
    std::printf("%s", result.out.c_str());
}

TEST_F(ArmTest, TableRendererMatchesPerDotFormOnArm)
{
    auto argv = qemu();
    argv.insert(argv.end(), {dynamic_.get("draw_count"), "check"});
    auto result = run_process(argv, armtest::run_options());
    EXPECT_EQ(result.status, 0) << result.out << result.err;
}

} // namespace
