// The ARMv4T instruction check on disassembly listings: every instruction newer than
// ARMv4T is reported, everything the ARM7TDMI has (the v4 long multiplies, BX, Thumb-1 BL,
// the mov-based NOP) passes, and a listing with nothing to check is an error.
#include "arm_env.h"
#include "process_runner.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace
{

// Feeds hand-made disassembly listings to the instruction check script and judges it by exit
// status and output. A table row holds an encoding, its mnemonic and operands, and whether it is
// newer than ARMv4T; rows become listing text, the text becomes a temporary file, and the script
// runs on that file. The tests expect status 0 when nothing is reported, 1 when a newer
// instruction is found and 2 when the input cannot be checked. A row's address follows from its
// position alone, so a test can walk the same rows again to find each one's report.
struct Insn {
    const char *encoding;
    const char *mnemonic;
    const char *operands;
    bool newer;
};

// ARM words are one 8-digit group, Thumb instructions one or two 4-digit halfwords.
const Insn CASES[] = {
    // ARMv4T, allowed
    {"e12fff1e", "bx", "lr", false},
    {"e0c10392", "smull", "r0, r1, r2, r3", false},
    {"b0c10392", "smullt", "r0, r1, r2, r3", false},
    {"e0e10392", "smlal", "r0, r1, r2, r3", false},
    {"d0e10392", "smlalle", "r0, r1, r2, r3", false},
    {"e0810392", "umull", "r0, r1, r2, r3", false},
    {"e0a10392", "umlal", "r0, r1, r2, r3", false},
    {"e0200291", "mla", "r0, r1, r2, r0", false},
    {"e1a00000", "nop", "\t\t\t; (mov r0, r0)", false},
    {"e1d000b0", "ldrh", "r0, [r0]", false},
    {"e1d000d0", "ldrsb", "r0, [r0]", false},
    {"e1d000f0", "ldrsh", "r0, [r0]", false},
    {"e4f01000", "ldrbt", "r1, [r0]", false},
    {"e5901000", "ldr", "r1, [r0]", false},
    {"15801000", "strne", "r1, [r0]", false},
    {"e0500001", "subs", "r0, r0, r1", false},
    {"e92d4010", "push", "{r4, lr}", false},
    {"e1010092", "swp", "r0, r2, [r1]", false},
    {"e10f0000", "mrs", "r0, CPSR", false},
    {"ebfffffe", "bl", "0 <f>", false},
    {"4770", "bx", "lr", false},
    {"f7ff fffe", "bl", "0 <f>", false},
    {"b510", "push", "{r4, lr}", false},
    // ARMv5T and v5TE
    {"e12fff33", "blx", "r3", true},
    {"fa000000", "blx", "8 <f+0x8>", true},
    {"e16f0f10", "clz", "r0, r0", true},
    {"016f0f10", "clzeq", "r0, r0", true},
    {"e1200070", "bkpt", "0x0000", true},
    {"fe000010", "mcr2", "0, 0, r0, cr0, cr0, {0}", true},
    {"e1c020d0", "ldrd", "r2, [r0]", true},
    {"01c020d0", "ldrdeq", "r2, [r0]", true},
    {"01c020d0", "ldreqd", "r2, [r0]", true},
    {"e1c020f0", "strd", "r2, [r0]", true},
    {"f5d0f000", "pld", "[r0]", true},
    {"e1020051", "qadd", "r0, r1, r2", true},
    {"e1420051", "qdadd", "r0, r1, r2", true},
    {"e1620051", "qdsub", "r0, r1, r2", true},
    {"e1000281", "smlabb", "r0, r1, r2, r0", true},
    {"e10002c1", "smlatt", "r0, r1, r2, r0", true},
    {"e1200281", "smlawb", "r0, r1, r2, r0", true},
    {"e1410281", "smlalbb", "r0, r1, r1, r2", true},
    {"e1600281", "smulbb", "r0, r1, r2", true},
    {"e12000a1", "smulwb", "r0, r1, r2", true},
    {"e4402091", "mcrr", "15, 0, r0, r1, cr0", true},
    // ARMv6 and later
    {"e6bf0f30", "rev", "r0, r0", true},
    {"e6af0070", "sxtb", "r0, r0", true},
    {"e6ef0070", "uxtb", "r0, r0", true},
    {"e1900f9f", "ldrex", "r0, [r0]", true},
    {"e1800f91", "strex", "r0, r1, [r0]", true},
    {"e6200f11", "qadd8", "r0, r0, r1", true},
    {"e6500f11", "uqadd8", "r0, r0, r1", true},
    {"e0400091", "umaal", "r0, r0, r1, r0", true},
    {"e6a00010", "ssat", "r0, #1, r0", true},
    {"e3000000", "movw", "r0, #0", true},
    {"e3400000", "movt", "r0, #0", true},
    {"e7e00050", "ubfx", "r0, r0, #0, #1", true},
    {"e320f000", "nop", "{0}", true},
    {"f57ff05f", "dmb", "sy", true},
    {"ec410b10", "vmov", "d0, r0, r1", true},
    // Thumb-2
    {"fab0 f080", "clz", "r0, r0", true},
    {"fb00 2001", "mla", "r0, r0, r1, r2", true},
    {"f8d0 0000", "ldr.w", "r0, [r0]", true},
    {"b110", "cbz", "r0, 6 <f+0x6>", true},
    {"bf18", "it", "ne", true},
};

// Writes a listing in objdump's layout, one instruction every 4 bytes from 0x100.
std::string listing_of(const std::vector<Insn> &insns, const std::string &function = "f")
{
    // The name in the angle brackets is what the tests look for in reports, as in "<f>: 100: ",
    // and what the exemption for atomics goes by.
    std::ostringstream out;
    out << "\nsample.o:     file format elf32-littlearm\n\n\nDisassembly of section .text:\n\n"
        << "00000000 <" << function << ">:\n";
    // ReportsExactlyTheNewerInstructions counts from the same start in the same steps, so both
    // must change together. The step stays 4 even for 2-byte Thumb rows: row 0 is at 100, row 1 at
    // 104, row 2 at 108.
    unsigned addr = 0x100;
    for (const auto &insn : insns) {
        char line[160];
        // Tabs separate the address, encoding, mnemonic and operands. The encoding is padded to
        // nine characters, the width of a two-halfword one such as "f7ff fffe".
        std::snprintf(line, sizeof line, " %3x:\t%-9s \t%s\t%s\n", addr, insn.encoding,
                      insn.mnemonic, insn.operands);
        out << line;
        addr += 4;
    }
    // The fixed address 400 leaves room for 192 rows, (0x400 - 0x100) / 4; one more would share it
    // and confuse the test that expects no report there. The word has the same encoding as the
    // table's "blx r3" row, so only the .word directive tells them apart.
    out << " 400:\te12fff33 \t.word\t0xe12fff33\n"; // data that looks like BLX is not code
    return out.str();
}

// Each call overwrites the same sample.lst in the caller's directory, so one directory serves a
// whole loop of listings.
testsupport::RunResult check_listing(const testsupport::TempDir &dir, const std::string &text)
{
    std::string path = dir.file("sample.lst");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the script reads it.
    std::ofstream(path) << text;
    return testsupport::run_process({armtest::isa_check_script(), LISTING_OBJDUMP, path});
}

// Lower case without prefix or padding, to match the addresses that listing_of prints with %3x:
// 0x104 gives "104".
std::string hex(unsigned v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

TEST(ArmIsaCheck, ReportsExactlyTheNewerInstructions)
{
    testsupport::TempDir dir;
    std::vector<Insn> insns(std::begin(CASES), std::end(CASES));
    auto result = check_listing(dir, listing_of(insns));
    EXPECT_EQ(result.status, 1) << result.err;
    unsigned addr = 0x100;
    for (const auto &insn : insns) {
        // The function name before the address and the colon after it tie the match to one row's
        // report, not to the same digits in an encoding or operand.
        bool reported = result.out.find("<f>: " + hex(addr) + ": ") != std::string::npos;
        EXPECT_EQ(reported, insn.newer)
            << insn.encoding << " " << insn.mnemonic << " " << insn.operands << "\n"
            << result.out;
        addr += 4;
    }
    EXPECT_EQ(result.out.find("<f>: 400: "), std::string::npos)
        << "data words are not instructions";
    EXPECT_NE(result.err.find("newer than ARMv4T"), std::string::npos) << result.err;
}

// Guards against false alarms: the output must be empty as well as the status 0.
TEST(ArmIsaCheck, PassesArmv4tCode)
{
    testsupport::TempDir dir;
    std::vector<Insn> insns;
    for (const auto &insn : CASES)
        if (!insn.newer)
            insns.push_back(insn);
    auto result = check_listing(dir, listing_of(insns));
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "");
}

TEST(ArmIsaCheck, EachNewerInstructionAloneFails)
{
    testsupport::TempDir dir;
    for (const auto &insn : CASES) {
        if (!insn.newer)
            continue;
        // In the full table a single hit is enough for status 1, so a missed row would not change
        // it. With one instruction per listing, the status depends on that row alone.
        auto result = check_listing(dir, listing_of({insn}));
        EXPECT_EQ(result.status, 1) << insn.mnemonic << " " << insn.operands << "\n" << result.out;
    }
}

// musl's ARMv6 and ARMv7 atomics, which it never picks on an ARMv4T, are the one exception,
// by their exact names; the same instructions anywhere else fail.
TEST(ArmIsaCheck, ExemptsOnlyMuslsRunTimeChosenAtomics)
{
    testsupport::TempDir dir;
    // Three newer instructions and an allowed return; under a name that is not exempt, the first
    // three are enough to fail the listing.
    const std::vector<Insn> atomics = {{"e1920f9f", "ldrex", "r0, [r2]", true},
                                       {"01820f91", "strexeq", "r0, r1, [r2]", true},
                                       {"f57ff05b", "dmb", "ish", true},
                                       {"e12fff1e", "bx", "lr", false}};
    for (const char *name : {"__a_cas_v6", "__a_cas_v7", "__a_barrier_v7"}) {
        auto result = check_listing(dir, listing_of(atomics, name));
        EXPECT_EQ(result.status, 0) << name << "\n" << result.out;
    }
    // Near misses of the exempt names: no version, another version, an extra character at the end
    // or the start, and a barrier with the wrong version. Matching by prefix or substring would
    // let some of them through.
    for (const char *name : {"f", "__a_cas", "__a_cas_v8", "__a_cas_v7x", "x__a_cas_v7",
                             "__a_barrier_v6", "__setjmp"}) {
        auto result = check_listing(dir, listing_of(atomics, name));
        EXPECT_EQ(result.status, 1) << name << "\n" << result.out;
    }
    // An exempt name covers only its own function: newer code after it is reported.
    auto two =
        listing_of(atomics, "__a_cas_v7") + "00000500 <after>:\n 500:\te16f0f10 \tclz\tr0, r0\n";
    // The first function's text ends in a newline, so the appended header starts its own line and
    // opens a new function at 500.
    auto result = check_listing(dir, two);
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_NE(result.out.find("<after>: 500: "), std::string::npos) << result.out;
    // The exempt function must stay out of the report even when the listing as a whole fails.
    EXPECT_EQ(result.out.find("__a_cas_v7"), std::string::npos) << result.out;
}

TEST(ArmIsaCheck, NothingToCheckIsAnError)
{
    testsupport::TempDir dir;
    // With no rows, the listing still has its headers and the data word at 400, so this also shows
    // that data does not count as something checked.
    auto empty = check_listing(dir, listing_of({}));
    EXPECT_EQ(empty.status, 2) << "a listing without instructions must not pass";
    EXPECT_NE(empty.err.find("no instruction"), std::string::npos) << empty.err;

    auto missing = testsupport::run_process(
        {armtest::isa_check_script(), LISTING_OBJDUMP, dir.file("no-such.o")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("no such file"), std::string::npos) << missing.err;

    // Leaves out the file argument.
    auto usage = testsupport::run_process({armtest::isa_check_script(), LISTING_OBJDUMP});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("usage"), std::string::npos) << usage.err;

    // A flat binary: the check names the file that holds its code with symbols.
    std::string flat = dir.file("vemo.bflt");
    // The explicit length keeps the 60 zero bytes, which a plain C string would lose at the first
    // one; the file is 64 bytes with only the "bFLT" mark to recognise it by.
    std::ofstream(flat) << "bFLT" << std::string(60, '\0');
    auto refused = testsupport::run_process({armtest::isa_check_script(), LISTING_OBJDUMP, flat});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("is a uClinux flat binary: check the static ELF it was made from"),
              std::string::npos)
        << refused.err;
}

} // namespace
