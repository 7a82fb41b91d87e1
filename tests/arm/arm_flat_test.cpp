// The board image as uClinux loads it, a flat binary, on qemu's ARMv4T model: its header
// (parts, RAM flag, the stack from the stack report), its code being the checked ELF's code,
// the probe of the start-up (arguments, environment, malloc, 64-bit division), and no
// instruction executed in the kernel's helper page, which a no-MMU kernel does not have.
#include "arm_env.h"
#include "process_runner.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using armtest::ArmTest;
using testsupport::run_process;

std::uint32_t be32(const std::string &file, std::size_t at)
{
    auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(file.at(i)));
    };
    return byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
}

std::uint32_t le32(const std::string &file, std::size_t at)
{
    return __builtin_bswap32(be32(file, at));
}

struct FlatHeader {
    std::uint32_t rev, entry, data_start, data_end, bss_end, stack, reloc_start, reloc_count, flags;
};

FlatHeader header_of(const std::string &file)
{
    EXPECT_GE(file.size(), 64u);
    EXPECT_EQ(file.substr(0, 4), "bFLT");
    if (file.size() < 64)
        return {};
    return {be32(file, 4),  be32(file, 8),  be32(file, 12), be32(file, 16), be32(file, 20),
            be32(file, 24), be32(file, 28), be32(file, 32), be32(file, 36)};
}

class ArmFlat : public ArmTest
{
  protected:
    // qemu-arm as the board's CPU with a fixed environment entry for the guest.
    std::vector<std::string> qemu_flat() const
    {
        auto argv = armtest::qemu_for(static_);
        argv.insert(argv.end(), {"-E", "FLAT_PROBE=set by the test"});
        return argv;
    }

    testsupport::TempDir dir_;
};

TEST_F(ArmFlat, HeaderHasPartsRamFlagAndTheReportedStack)
{
    std::string file = testsupport::read_file(static_.get("vemo_bflt"));
    FlatHeader h = header_of(file);
    EXPECT_EQ(h.rev, 4u);
    EXPECT_EQ(h.flags, 0x1u) << "loaded whole into RAM, not compressed, no GOT of its own";
    EXPECT_LT(64u, h.entry);
    EXPECT_LT(h.entry, h.data_start);
    EXPECT_LT(h.data_start, h.data_end) << "data apart from the code";
    EXPECT_GE(h.bss_end - h.data_end, 76800u) << "the frame buffer is bss, not file content";
    EXPECT_EQ(h.reloc_start, h.data_end);
    EXPECT_GT(h.reloc_count, 50u);
    EXPECT_EQ(file.size(), h.data_end + 4ull * h.reloc_count);

    // The stack: the stack report's deepest path of vemo's own code plus the margin, in KiB.
    auto objects = armtest::split(static_.get("vemo_objects"), ':');
    std::vector<std::string> argv = {static_.get("stack_depth"), "--readelf",
                                     static_.get("readelf")};
    argv.insert(argv.end(), objects.begin(), objects.end());
    auto report = run_process(argv);
    ASSERT_EQ(report.status, 0) << report.err;
    long deepest = 0;
    ASSERT_EQ(std::sscanf(report.out.c_str(), "deepest stack: %ld bytes", &deepest), 1);
    long margin = std::stol(static_.get("flat_stack_margin"));
    EXPECT_EQ(h.stack, (deepest + margin + 1023) / 1024 * 1024) << report.out;
    EXPECT_LE(h.stack, 8192u) << "the stack the board has given the program so far";
}

// Every byte of the flat text part is the static ELF's, which the ARMv4T check reads, but for
// the words the loader relocates.
TEST_F(ArmFlat, CodeIsTheCheckedElfsCode)
{
    const std::string elf = testsupport::read_file(static_.get("vemo"));
    const std::string flat = testsupport::read_file(static_.get("vemo_bflt"));
    FlatHeader h = header_of(flat);
    std::vector<std::uint32_t> relocated;
    for (std::uint32_t i = 0; i < h.reloc_count; ++i)
        relocated.push_back(be32(flat, h.reloc_start + 4 * i));

    auto headers = run_process({static_.get("readelf"), "-hSW", static_.get("vemo")});
    ASSERT_EQ(headers.status, 0) << headers.err;
    std::uint32_t entry = 0;
    auto at = headers.out.find("Entry point address:");
    ASSERT_NE(at, std::string::npos);
    entry = static_cast<std::uint32_t>(std::stoul(headers.out.substr(at + 20), nullptr, 16));
    const std::uint32_t text_base = entry - (h.entry - 64);

    std::istringstream lines(headers.out);
    std::string line;
    int sections = 0;
    std::size_t words = 0, differing = 0;
    while (std::getline(lines, line)) {
        auto close = line.find(']');
        if (line.find("  [") != 0 || close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 1));
        std::string name, type, addr, off, size, es, flags;
        if (!(fields >> name >> type >> addr >> off >> size >> es >> flags) || type != "PROGBITS" ||
            flags.find('A') == std::string::npos || flags.find('W') != std::string::npos)
            continue;
        ++sections;
        std::uint32_t address = static_cast<std::uint32_t>(std::stoul(addr, nullptr, 16));
        std::size_t offset = std::stoul(off, nullptr, 16), bytes = std::stoul(size, nullptr, 16);
        std::size_t flat_at = 64 + address - text_base;
        ASSERT_LE(flat_at + bytes, h.data_start) << name << " lies in the text part";
        for (std::size_t i = 0; i + 4 <= bytes; i += 4, ++words) {
            if (le32(elf, offset + i) == le32(flat, flat_at + i))
                continue;
            ++differing;
            EXPECT_TRUE(std::binary_search(relocated.begin(), relocated.end(), flat_at + i - 64))
                << name << "+" << i << " differs but is not relocated";
        }
    }
    EXPECT_GE(sections, 3) << ".init, .text, .rodata at least\n" << headers.out;
    EXPECT_GT(words, 8000u);
    EXPECT_GT(differing, 0u) << "the code's literal addresses are relocated";
}

struct FlatCase {
    const char *label;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

void PrintTo(const FlatCase &c, std::ostream *os)
{
    *os << c.label;
}

const FlatCase PROBE_CASES[] = {
    {"arguments",
     {"one", "two words", ""},
     "argc 4\nargv[1] one\nargv[2] two words\nargv[3] \nenv set by the test\nmalloc small ok\n"
     "malloc large ok\ndiv 1311764532170 193810\n",
     "",
     0},
    {"no_arguments",
     {},
     "argc 1\nenv set by the test\nmalloc small ok\nmalloc large ok\ndiv 1311764532170 193810\n",
     "",
     0},
};

class ArmFlatProbe : public ArmFlat, public testing::WithParamInterface<FlatCase>
{
};

// The probe as a flat binary and as the static ELF it is made from: the same output.
TEST_P(ArmFlatProbe, StartUpGivesArgumentsEnvironmentMallocAndDivision)
{
    const auto &c = GetParam();
    for (const char *program : {"flat_probe_bflt", "flat_probe"}) {
        auto argv = qemu_flat();
        argv.push_back(static_.get(program));
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto result = run_process(argv, armtest::run_options());
        EXPECT_EQ(result.out, c.out) << program;
        EXPECT_EQ(result.err, c.err) << program;
        EXPECT_EQ(result.status, c.status) << program;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ArmFlatProbe, testing::ValuesIn(PROBE_CASES),
                         [](const testing::TestParamInfo<FlatCase> &p) {
                             return std::string(p.param.label);
                         });

// The guest addresses of the translation blocks qemu executed (-d exec, chaining off so that
// every block is logged each time it runs), from the log's "Trace" lines.
std::vector<std::uint32_t> executed(const std::string &log)
{
    std::vector<std::uint32_t> pcs;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        auto open = line.find('[');
        auto slash = line.find('/', open);
        if (line.rfind("Trace", 0) != 0 || open == std::string::npos || slash == std::string::npos)
            continue;
        pcs.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(slash + 1), nullptr, 16)));
    }
    return pcs;
}

struct HelperRun {
    const char *label;
    const char *program;
    std::vector<std::string> args;
    bool calls_helper;
};

void PrintTo(const HelperRun &c, std::ostream *os)
{
    *os << c.label;
}

const HelperRun HELPER_RUNS[] = {
    {"flat_vemo_usage", "vemo_bflt", {"-h"}, false},
    {"flat_vemo_no_panel", "vemo_bflt", {"-i", "10.1.2.3"}, false},
    {"flat_probe", "flat_probe_bflt", {"one"}, false},
    {"elf_vemo_no_panel", "vemo", {"-i", "10.1.2.3"}, false},
    {"elf_probe", "flat_probe", {"one"}, false},
    // The probe's call of the helper, to show that such a call is seen.
    {"flat_probe_calling_the_helper", "flat_probe_bflt", {"helper"}, true},
    {"elf_probe_calling_the_helper", "flat_probe", {"helper"}, true},
};

class ArmFlatHelperPage : public ArmFlat, public testing::WithParamInterface<HelperRun>
{
};

// A no-MMU ARM kernel has no helper page at 0xffff0000 (qemu-arm provides one): neither
// the flat image nor the static ELF may run code there, musl's start-up included.
TEST_P(ArmFlatHelperPage, NoInstructionRunsThere)
{
    const auto &c = GetParam();
    std::string log = dir_.file("exec.log");
    auto argv = qemu_flat();
    argv.insert(argv.end(), {"-d", "exec,nochain", "-D", log, static_.get(c.program)});
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto result = run_process(argv, armtest::run_options());
    EXPECT_NE(result.status, 128 + 11) << result.err;
    auto pcs = executed(testsupport::read_file(log));
    ASSERT_GT(pcs.size(), 100u) << "qemu logged no executed blocks";
    std::size_t in_page = 0;
    for (std::uint32_t pc : pcs)
        in_page += pc >= 0xffff0000u && pc <= 0xffff0fffu;
    if (c.calls_helper) {
        EXPECT_GT(in_page, 0u) << "the call of 0xffff0fe0 was not seen";
        EXPECT_EQ(result.out, "tls set\n");
    } else {
        EXPECT_EQ(in_page, 0u) << "code ran in the kernel's helper page";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ArmFlatHelperPage, testing::ValuesIn(HELPER_RUNS),
                         [](const testing::TestParamInfo<HelperRun> &p) {
                             return std::string(p.param.label);
                         });

// The flat image goes through the same ARMv4T check as the rest, by the ELF it is made from
// (CodeIsTheCheckedElfsCode), and the board image's build attributes say ARMv4T: its
// start files are musl's and the ARM7TDMI toolchain's, not the ARMv5TE system compiler's.
TEST_F(ArmFlat, BoardImagesAreMarkedArmv4t)
{
    for (const char *program : {"vemo", "flat_probe", "arm_helpers"}) {
        auto attributes = run_process({static_.get("readelf"), "-A", static_.get(program)});
        EXPECT_NE(attributes.out.find("Tag_CPU_arch: v4T\n"), std::string::npos) << program << "\n"
                                                                                 << attributes.out;
    }
    auto check = run_process({armtest::isa_check_script(), static_.get("objdump"),
                              static_.get("vemo"), static_.get("flat_probe")});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

} // namespace
