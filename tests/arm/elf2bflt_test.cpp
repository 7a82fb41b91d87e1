// The flat binary converter on small ARM ELF programs written by the tests: the header, the
// parts, the relocation records and the relocated words, the single-part form, and the inputs
// it must refuse, each with its reason.
#include "arm_env.h"
#include "process_runner.h"

#include <cstdint>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

using testsupport::RunResult;
using testsupport::TempDir;

using Bytes = std::vector<std::uint8_t>;

// Checks the flat binary converter from outside: a small ARM ELF file is composed in memory,
// written to a temporary directory and given to the converter as a separate process, and its exit
// status, messages and output bytes are examined. Sample holds one program that converts, and the
// tests alter a fresh copy of it to provoke each refusal. Program::build turns that description
// into ELF bytes, the fixture writes them and runs the tool, and Flat decodes the result. Expected
// numbers follow from the section addresses in Sample, so a change there moves most of the
// expected values.
Bytes words(std::initializer_list<std::uint32_t> values)
{
    Bytes out;
    for (std::uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}

// Copies the object's bytes as they lie in memory. That gives a valid ELF file only on a
// little-endian host, since build() marks the file ELFDATA2LSB, and only for plain structs such as
// the Elf32 ones.
template <typename T> void append(Bytes &out, const T &value)
{
    const auto *p = reinterpret_cast<const std::uint8_t *>(&value);
    out.insert(out.end(), p, p + sizeof value);
}

// A static ARM program as a linker with -q leaves it: sections at their addresses, a symbol
// table, and relocation sections that name the words of the sections they apply to.
struct Program {
    // For SHT_NOBITS the size comes from nobits_size and bytes stays empty; for other types
    // nobits_size is ignored.
    struct Section {
        std::string name;
        std::uint32_t type, flags, addr;
        Bytes bytes;
        std::uint32_t nobits_size = 0;
    };
    struct Rel {
        std::size_t section; // index in sections (the null section is 0)
        // An address, not an offset in the section: the word after the first one of .text is TEXT
        // + 4.
        std::uint32_t offset;
        std::uint32_t type;
        // Index in symbols, as symbol() returns it; 0 is the null symbol.
        std::uint32_t symbol;
    };
    std::uint16_t elf_type = ET_EXEC;
    std::uint32_t entry = 0;
    std::vector<Section> sections;
    std::vector<std::uint32_t> segment_types; // program headers, of these types
    // ELF reserves symbol 0, so the first symbol added gets index 1.
    std::vector<Elf32_Sym> symbols = {Elf32_Sym{}};
    // The leading zero byte makes name offset 0 the empty name, which the null symbol uses.
    std::string names = std::string(1, '\0');
    std::vector<Rel> rels;

    // Adds a global symbol and returns its index for use in Rel. The section is numbered with the
    // null section as 0, or is a special index such as SHN_UNDEF or SHN_ABS.
    std::uint32_t symbol(const std::string &name, std::uint16_t section, std::uint32_t value)
    {
        Elf32_Sym s{};
        // Taken before the name is appended, so it is where the name starts: "start" gets 1 and
        // the next name 7, after five letters and a zero byte.
        s.st_name = static_cast<std::uint32_t>(names.size());
        names += name + '\0';
        s.st_value = value;
        s.st_shndx = section;
        s.st_info = ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE);
        symbols.push_back(s);
        return static_cast<std::uint32_t>(symbols.size() - 1);
    }

    Bytes build() const;
};

Bytes Program::build() const
{
    // Sections in order: the program's, one .rel section per section with relocations,
    // .symtab, .strtab, .shstrtab.
    struct Out {
        std::string name;
        Elf32_Shdr header{};
        Bytes bytes;
    };
    // Starts with the null section, so sections[i] becomes out[i + 1]. That is why Rel::section 1
    // means sections[0].
    std::vector<Out> out(1);
    for (const auto &s : sections) {
        Out o{s.name, {}, s.bytes};
        o.header.sh_type = s.type;
        o.header.sh_flags = s.flags;
        o.header.sh_addr = s.addr;
        o.header.sh_addralign = 4;
        o.header.sh_size =
            s.type == SHT_NOBITS ? s.nobits_size : static_cast<std::uint32_t>(s.bytes.size());
        out.push_back(o);
    }
    // The .rel headers must link to .symtab before it is added, so its index is worked out ahead:
    // the sections so far plus one .rel section for each distinct section with relocations. Sample
    // has 5 sections with the null one and relocations in two of them, so .symtab is 7. Adding
    // another section before .symtab would break this sum.
    const std::uint32_t symtab = static_cast<std::uint32_t>(out.size() + [&] {
        std::map<std::size_t, int> with;
        for (const auto &r : rels)
            with[r.section] = 1;
        return with.size();
    }());
    // Groups the records by section and keeps their order within each. The map is sorted, so
    // .rel.text comes before .rel.data.
    std::map<std::size_t, Bytes> rel_bytes;
    for (const auto &r : rels) {
        Elf32_Rel rel{r.offset, ELF32_R_INFO(r.symbol, r.type)};
        append(rel_bytes[r.section], rel);
    }
    for (const auto &[section, bytes] : rel_bytes) {
        Out o{".rel" + out[section].name, {}, bytes};
        o.header.sh_type = SHT_REL;
        o.header.sh_flags = SHF_INFO_LINK;
        o.header.sh_link = symtab;
        // sh_info names the section the records apply to, while sh_link names the symbol table
        // their symbol indexes refer to.
        o.header.sh_info = static_cast<std::uint32_t>(section);
        o.header.sh_entsize = sizeof(Elf32_Rel);
        out.push_back(o);
    }
    Out sym{".symtab", {}, {}};
    for (const auto &s : symbols)
        append(sym.bytes, s);
    sym.header.sh_type = SHT_SYMTAB;
    // .strtab is added straight after .symtab, and this link relies on that.
    sym.header.sh_link = symtab + 1;
    sym.header.sh_entsize = sizeof(Elf32_Sym);
    out.push_back(sym);
    Out str{".strtab", {}, Bytes(names.begin(), names.end())};
    str.header.sh_type = SHT_STRTAB;
    out.push_back(str);
    Out shstr{".shstrtab", {}, {}};
    shstr.header.sh_type = SHT_STRTAB;
    // Added while still empty, so that the loop below gives it a name too; its bytes are filled in
    // once all names are known.
    out.push_back(shstr);
    std::string section_names(1, '\0');
    for (auto &o : out) {
        if (o.name.empty())
            continue;
        o.header.sh_name = static_cast<std::uint32_t>(section_names.size());
        section_names += o.name + '\0';
    }
    // Relies on .shstrtab being the last section, as e_shstrndx does.
    out.back().bytes.assign(section_names.begin(), section_names.end());

    Elf32_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS32;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = elf_type;
    eh.e_machine = EM_ARM;
    eh.e_version = EV_CURRENT;
    eh.e_entry = entry;
    eh.e_ehsize = sizeof eh;
    eh.e_phentsize = sizeof(Elf32_Phdr);
    eh.e_phnum = static_cast<std::uint16_t>(segment_types.size());
    eh.e_phoff = segment_types.empty() ? 0 : sizeof eh;
    eh.e_shentsize = sizeof(Elf32_Shdr);
    eh.e_shnum = static_cast<std::uint16_t>(out.size());
    eh.e_shstrndx = static_cast<std::uint16_t>(out.size() - 1);
    // Section data starts behind the ELF header and the program headers. Without program headers
    // that is offset 52.
    std::uint32_t offset = sizeof eh + eh.e_phnum * sizeof(Elf32_Phdr);
    Bytes body;
    for (auto &o : out) {
        // The null section and bss take no room in the file. The bss keeps the sh_size set
        // earlier, which must not be replaced by its empty byte count.
        if (o.header.sh_type == SHT_NULL || o.header.sh_type == SHT_NOBITS)
            continue;
        o.header.sh_offset = offset + static_cast<std::uint32_t>(body.size());
        o.header.sh_size = static_cast<std::uint32_t>(o.bytes.size());
        body.insert(body.end(), o.bytes.begin(), o.bytes.end());
        // Padding comes after sh_size is set, so it isn't counted in the section. It keeps the
        // next section, and the section headers at the end, on a 4-byte boundary.
        while (body.size() % 4 != 0)
            body.push_back(0);
    }
    eh.e_shoff = offset + static_cast<std::uint32_t>(body.size());
    Bytes file;
    append(file, eh);
    for (std::uint32_t type : segment_types) {
        Elf32_Phdr p{};
        p.p_type = type;
        // A thread-local segment gets a size, so that it isn't an empty one; the other types are
        // recognised here by their type alone.
        p.p_memsz = type == PT_TLS ? 4 : 0;
        append(file, p);
    }
    // The parts must be written in the order the offsets assumed: ELF header, program headers,
    // section data, section headers.
    file.insert(file.end(), body.begin(), body.end());
    for (const auto &o : out)
        append(file, o.header);
    return file;
}

// The last three are adjacent: the GOT's 3 words end at 0x2000c and the data's 2 words at 0x20014.
// The bss then ends at 0x20044. TEXT lies far below, so code and data are separate parts.
constexpr std::uint32_t TEXT = 0x10100, GOT = 0x20000, DATA = 0x2000c, BSS = 0x20014;

// Code at TEXT (eight words), a GOT of three slots, two words of data and 48 bytes of bss.
struct Sample {
    Program p;
    std::uint32_t text_sym, data_sym, bss_sym, weak, absolute;

    Sample()
    {
        p.entry = TEXT;
        // The words hold their final linked values, as after a real link: TEXT + 4 already
        // contains DATA. The relocations only tell which words are addresses. As section numbers,
        // .text is 1, .got 2, .data 3 and .bss 4.
        p.sections = {
            {".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, TEXT,
             words({0xe1a00000, DATA, BSS + 4, 0, 0x1234, TEXT, 0xfffffff0, 0xebfffffe})},
            {".got", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, GOT, words({0, TEXT + 4, BSS + 12})},
            {".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, DATA, words({TEXT + 8, 7})},
            {".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, BSS, {}, 48},
        };
        text_sym = p.symbol("start", 1, TEXT);
        data_sym = p.symbol("table", 3, DATA);
        bss_sym = p.symbol("buffer", 4, BSS);
        weak = p.symbol("weak_function", SHN_UNDEF, 0);
        absolute = p.symbol("a_constant", SHN_ABS, 0x1234);
        // Beside words that must be relocated, this holds ones that must stay as they are: the
        // weak undefined symbol, the absolute symbol, the PC-relative word and the calls. TEXT +
        // 28 carries two records at once. None of them covers the GOT, yet its address slots are
        // expected among the flat relocations.
        p.rels = {
            {1, TEXT + 4, R_ARM_ABS32, data_sym},  {1, TEXT + 8, R_ARM_ABS32, bss_sym},
            {1, TEXT + 12, R_ARM_ABS32, weak},     {1, TEXT + 16, R_ARM_ABS32, absolute},
            {1, TEXT + 20, R_ARM_ABS32, text_sym}, {1, TEXT + 24, R_ARM_REL32, text_sym},
            {1, TEXT + 28, R_ARM_CALL, text_sym},  {1, TEXT + 28, R_ARM_V4BX, 0},
            {3, DATA, R_ARM_TARGET1, text_sym},    {1, TEXT, R_ARM_CALL, weak},
        };
    }
};

struct Flat {
    Bytes file;
    std::uint32_t field(std::size_t index) const // the big-endian word after the magic
    {
        return word_be(4 + 4 * index);
    }
    std::uint32_t word_be(std::size_t at) const
    {
        // at() throws when the file is too short, which fails the test instead of reading past the
        // end. The top byte is widened before the shift, because shifting it as an int could reach
        // the sign bit.
        return static_cast<std::uint32_t>(file.at(at)) << 24 | file.at(at + 1) << 16 |
               file.at(at + 2) << 8 | file.at(at + 3);
    }
    // For words the converter leaves alone, which keep the program's little-endian order. Words it
    // relocates are expected big-endian and are read with word_be.
    std::uint32_t word_le(std::size_t at) const
    {
        return file.at(at) | file.at(at + 1) << 8 | file.at(at + 2) << 16 |
               static_cast<std::uint32_t>(file.at(at + 3)) << 24;
    }
    // Uses the header's own start and count. The start is an offset in the file, header included,
    // while the entries returned count from the end of the header.
    std::vector<std::uint32_t> relocations() const
    {
        std::vector<std::uint32_t> places;
        for (std::uint32_t i = 0; i < field(7); ++i)
            places.push_back(word_be(field(6) + 4 * i));
        return places;
    }
};

// The order is that of the header words, since the values are passed to Flat::field: STACK is 5,
// so it is read at byte 24.
enum Field { REV, ENTRY, DATA_START, DATA_END, BSS_END, STACK, RELOC_START, RELOC_COUNT, FLAGS };

class Elf2bflt : public testing::Test
{
  protected:
    RunResult convert(const Program &program,
                      std::vector<std::string> options = {"--stack", "4096"})
    {
        Bytes file = program.build();
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the converter opens it.
        std::ofstream(input_, std::ios::binary)
            .write(reinterpret_cast<const char *>(file.data()), static_cast<long>(file.size()));
        return run({input_, output_}, options);
    }

    // Files and options are passed as given, so a test can leave out the output name or the stack
    // size to provoke the usage message.
    RunResult run(std::vector<std::string> files, std::vector<std::string> options)
    {
        std::vector<std::string> argv = {armtest::elf2bflt_tool()};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), files.begin(), files.end());
        return testsupport::run_process(argv);
    }

    // If there is no output the result is empty, so check the exit status or the size before
    // decoding fields.
    Flat flat() const
    {
        std::ifstream in(output_, std::ios::binary);
        return Flat{Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
    }

    bool output_exists() const
    {
        struct stat st;
        return stat(output_.c_str(), &st) == 0;
    }

    // Must stay declared before the two paths, whose initialisers call it. Each test has its own
    // fixture object, so its paths belong to its own directory.
    TempDir dir_;
    std::string input_ = dir_.file("program");
    std::string output_ = dir_.file("program.bflt");
};

// Flat addresses count from the end of the 64-byte header. Text starts 16 bytes below the
// first code (so that no address is 0), data with the GOT at 0x40.
TEST_F(Elf2bflt, WritesHeaderPartsAndRelocations)
{
    Sample s;
    auto result = convert(s.p, {"--stack", "7168"});
    ASSERT_EQ(result.status, 0) << result.err;
    Flat f = flat();
    ASSERT_GE(f.file.size(), 64u);
    EXPECT_EQ(std::string(f.file.begin(), f.file.begin() + 4), "bFLT");
    EXPECT_EQ(f.field(REV), 4u);
    EXPECT_EQ(f.field(ENTRY), 64u + 0x10);
    EXPECT_EQ(f.field(DATA_START), 64u + 0x40);
    // 0x14 is the GOT's 12 bytes plus the data's 8.
    EXPECT_EQ(f.field(DATA_END), 64u + 0x40 + 0x14); // GOT and data
    EXPECT_EQ(f.field(BSS_END), 64u + 0x40 + 0x14 + 48);
    EXPECT_EQ(f.field(STACK), 7168u);
    // The bss takes no file space, so the relocation records follow the data directly.
    EXPECT_EQ(f.field(RELOC_START), f.field(DATA_END));
    EXPECT_EQ(f.field(FLAGS), 0x1u) << "RAM, nothing else";
    for (std::size_t i = 10; i < 15; ++i)
        EXPECT_EQ(f.field(i), 0u) << "build date and filler";
    // With six relocations this is 64 + 64 + 20 + 24 = 172 bytes.
    EXPECT_EQ(f.file.size(), 64u + 0x40 + 0x14 + 4 * f.field(RELOC_COUNT)) << "no bss in the file";

    // Words that hold addresses of the image, and only those: the code's literals (one of
    // them the first code byte, flat 0x10), the data's TARGET1 word and the GOT slots.
    EXPECT_EQ(f.relocations(), (std::vector<std::uint32_t>{0x14, 0x18, 0x24, 0x44, 0x48, 0x4c}));
    // Code moves down by 0x100f0 (0x10100 becomes 0x10), and GOT, data and bss by 0x1ffc0 (0x20000
    // becomes 0x40). So the literal BSS + 4, 0x20018, becomes 0x58, written here as 0x40 + 0x18.
    const std::map<std::uint32_t, std::uint32_t> relocated = {
        {0x14, 0x40 + 0xc}, {0x18, 0x40 + 0x18}, {0x24, 0x10},
        {0x44, 0x14},       {0x48, 0x40 + 0x20}, {0x4c, 0x18}};
    for (auto [place, value] : relocated)
        EXPECT_EQ(f.word_be(64 + place), value) << "the word at flat " << place;
    // The rest as the program has it: code, the weak symbol's 0, the absolute symbol, the
    // PC-relative word, the call, GOT[0] and plain data.
    const std::map<std::uint32_t, std::uint32_t> kept = {
        {0x10, 0xe1a00000}, {0x1c, 0}, {0x20, 0x1234}, {0x28, 0xfffffff0},
        {0x2c, 0xebfffffe}, {0x40, 0}, {0x50, 7}};
    for (auto [place, value] : kept)
        EXPECT_EQ(f.word_le(64 + place), value) << "the word at flat " << place;
    for (std::uint32_t pad = 0; pad < 0x10; ++pad)
        EXPECT_EQ(f.file[64 + pad], 0) << "the text part starts with zeros";

    struct stat st;
    ASSERT_EQ(stat(output_.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR) << "a loader refuses a file it may not execute";
}

// Position-independent code reaches its data PC-relatively: one part keeps the distances.
TEST_F(Elf2bflt, SinglePartKeepsTheLinkedDistances)
{
    Sample s;
    // Both records make the code depend on its distance to the data part: one from the code to
    // table, the other from the GOT to start. The same program must fail when split and pass with
    // --single.
    s.p.rels.push_back({1, TEXT + 24, R_ARM_REL32, s.data_sym});
    s.p.rels.push_back({1, TEXT + 24, R_ARM_GOTOFF, s.text_sym});
    auto split = convert(s.p);
    EXPECT_EQ(split.status, 1);
    EXPECT_NE(split.err.find("R_ARM_REL32 of table at 0x10118 reaches from one part"),
              std::string::npos)
        << split.err;
    // Also shows that the file read further down comes from the second conversion.
    EXPECT_FALSE(output_exists());

    auto result = convert(s.p, {"--single", "--stack", "4096"});
    ASSERT_EQ(result.status, 0) << result.err;
    Flat f = flat();
    // Everything, bss included, is one part from 0x100f0 to past the bss at 0x20044.
    const std::uint32_t size = 0x20050 - 0x100f0;
    // Data and bss are empty ranges at the end of the text part, so the three fields agree.
    EXPECT_EQ(f.field(DATA_START), 64 + size);
    EXPECT_EQ(f.field(DATA_END), 64 + size);
    EXPECT_EQ(f.field(BSS_END), 64 + size);
    // Unlike the split form, the bss is in the file here, as part of the single range.
    EXPECT_EQ(f.file.size(), 64 + size + 4 * f.field(RELOC_COUNT));
    EXPECT_EQ(f.relocations().size(), 6u);
    // One base, 0x100f0, now serves every address: table at 0x2000c becomes 0xff1c, and BSS + 12
    // in the third GOT slot becomes 0xff30.
    EXPECT_EQ(f.word_be(64 + 0x14), DATA - 0x100f0u) << "the literal that holds table";
    EXPECT_EQ(f.word_be(64 + GOT - 0x100f0 + 8), BSS + 12 - 0x100f0u) << "a GOT slot";
}

// One change that turns the valid Sample into a program to be refused. In these rows status 1 goes
// with a well-formed program that can't become a flat binary, and 2 with a file that contradicts
// itself. The message need only be a part of what is printed.
struct Refusal {
    const char *label;
    std::function<void(Sample &)> change;
    int status;
    std::string message;
};

// GoogleTest finds this by its name and prints the label in place of the raw bytes of the struct.
void PrintTo(const Refusal &c, std::ostream *os)
{
    *os << c.label;
}

const Refusal REFUSALS[] = {
    {"unknown_type_by_name",
     [](Sample &s) {
         s.p.rels.push_back({1, TEXT + 4, R_ARM_MOVW_ABS_NC, s.data_sym});
     },
     1, "unsupported relocation R_ARM_MOVW_ABS_NC at 0x10104 (symbol table)"},
    {"unknown_type_by_number",
     [](Sample &s) {
         // A type reported by its number instead of a name.
         s.p.rels.push_back({1, TEXT, 200, s.text_sym});
     },
     1, "unsupported relocation type 200 at 0x10100"},
    {"thread_local_offset",
     [](Sample &s) {
         s.p.rels.push_back({3, DATA + 4, R_ARM_TLS_LE32, s.data_sym});
     },
     1, "unsupported relocation R_ARM_TLS_LE32"},
    {"pc_relative_to_data",
     [](Sample &s) {
         // The bss belongs to the data part, so its distance from the code isn't fixed once the
         // parts are placed separately. 0x10118 is TEXT + 24.
         s.p.rels.push_back({1, TEXT + 24, R_ARM_REL32, s.bss_sym});
     },
     1, "R_ARM_REL32 of buffer at 0x10118 reaches from one part of the image to another"},
    {"got_offset_to_code",
     [](Sample &s) {
         s.p.rels.push_back({1, TEXT + 24, R_ARM_GOTOFF, s.text_sym});
     },
     1, "R_ARM_GOTOFF32 of start at 0x10118 is an offset from the GOT to another part"},
    {"pc_relative_to_undefined",
     [](Sample &s) {
         // An undefined symbol lies in no part, so there is no distance to keep. An absolute
         // reference to the same symbol is accepted in Sample.
         s.p.rels.push_back({1, TEXT + 24, R_ARM_REL32, s.weak});
     },
     1, "R_ARM_REL32 of weak_function at 0x10118 reaches"},
    {"word_outside_the_image",
     [](Sample &s) {
         // sections[2] is .data, which the relocations call section 3. Its first word has a
         // TARGET1 record, but 0x5000 lies below TEXT.
         s.p.sections[2].bytes = words({0x5000, 7});
     },
     1, "R_ARM_TARGET1 of start at 0x2000c holds 0x5000, which is not an address of the image"},
    {"no_relocations", [](Sample &s) { s.p.rels.clear(); }, 1,
     "the program has no relocations: link it with -Wl,-q (--emit-relocs)"},
    {"dynamic",
     [](Sample &s) {
         s.p.segment_types = {PT_LOAD, PT_INTERP};
     },
     1, "the program is dynamically linked"},
    {"thread_local_data", [](Sample &s) { s.p.segment_types = {PT_TLS}; }, 1,
     "the program has thread-local data"},
    {"shared_object", [](Sample &s) { s.p.elf_type = ET_DYN; }, 1, "is not an executable"},
    {"entry_in_data", [](Sample &s) { s.p.entry = DATA; }, 1,
     "the entry 0x2000c is not in the program's code"},
    {"relocation_in_bss",
     [](Sample &s) {
         // The bss has no bytes in the file that could hold an address.
         s.p.rels.push_back({4, BSS, R_ARM_ABS32, s.text_sym});
     },
     1, "R_ARM_ABS32 of start at 0x20014 lies in the bss"},
    {"bss_too_large", [](Sample &s) { s.p.sections[3].nobits_size = 0x10000000; }, 1,
     "the program spans 0x1000ff14 bytes, more than the 0x10000000 a flat binary may"},
    {"code_spread_too_far",
     [](Sample &s) {
         // The span runs from the lowest address to the highest end: 0x30000004 - 0x10100 =
         // 0x2ffeff04. The row above works alike: 0x20014 + 0x10000000 - 0x10100 = 0x1000ff14.
         s.p.sections.push_back({".rodata", SHT_PROGBITS, SHF_ALLOC, 0x30000000, words({1})});
     },
     1, "the program spans 0x2ffeff04 bytes"},
    {"bad_symbol_index",
     [](Sample &s) {
         // Sample's table holds the null symbol and five others, so 5 is the last valid index.
         s.p.rels.push_back({1, TEXT + 4, R_ARM_ABS32, 99});
     },
     2, "a relocation names symbol 99, which its symbol table does not hold"},
};

class Elf2bfltRefuses : public Elf2bflt, public testing::WithParamInterface<Refusal>
{
};

TEST_P(Elf2bfltRefuses, WithTheReason)
{
    // A fresh Sample for each row, so one row's change can't reach another.
    Sample s;
    GetParam().change(s);
    auto result = convert(s.p);
    EXPECT_EQ(result.status, GetParam().status) << result.err;
    // The message must name the input file as well as the reason.
    EXPECT_NE(result.err.find("elf2bflt: " + input_ + ": "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
    EXPECT_FALSE(output_exists()) << "no flat binary is left behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, Elf2bfltRefuses, testing::ValuesIn(REFUSALS),
                         [](const testing::TestParamInfo<Refusal> &p) {
                             // The label becomes part of the test's name, so it must be unique and
                             // made of letters, digits and underscores.
                             return std::string(p.param.label);
                         });

// Files that are no ARM program, or not whole, and bad use.
TEST_F(Elf2bflt, RefusesUnreadableInputAndBadUse)
{
    // The first 200 bytes hold the complete 52-byte ELF header but not the section headers it
    // points to, while 20 bytes cut the header itself short. The third case is 52 bytes long, as
    // much as an ELF header, so its length alone is no reason to refuse it.
    Bytes whole = Sample().p.build();
    struct Case {
        const char *label;
        Bytes file;
        std::string message;
    } cases[] = {
        {"cut short", Bytes(whole.begin(), whole.begin() + 200), "lies beyond the end of the file"},
        {"header only", Bytes(whole.begin(), whole.begin() + 20), "beyond the end of the file"},
        {"not ELF", words({0x464c5462, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "is not an ELF file"},
    };
    for (const auto &c : cases) {
        std::ofstream(input_, std::ios::binary)
            .write(reinterpret_cast<const char *>(c.file.data()), static_cast<long>(c.file.size()));
        // Calls run() and not convert(), which would overwrite the damaged file with a whole
        // program.
        auto result = run({input_, output_}, {"--stack", "4096"});
        EXPECT_EQ(result.status, 2) << c.label;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.label << ": " << result.err;
        EXPECT_FALSE(output_exists()) << c.label;
    }
    auto missing = run({dir_.file("nothing"), output_}, {"--stack", "4096"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;

    const std::string usage = "usage: elf2bflt --stack BYTES [--single] INPUT OUTPUT\n";
    // The whole error text is compared, so nothing else may be printed with the usage line.
    EXPECT_EQ(run({input_, output_}, {}).err, usage) << "the stack size is required";
    EXPECT_EQ(run({input_}, {"--stack", "4096"}).err, usage);
    EXPECT_EQ(run({input_, output_}, {"--stack", "4096", "--gzip"}).err, usage);
    // 4097 is not a multiple of 4, and 16777220 is one but lies 4 bytes above 16 MiB. The empty
    // string must be reported as a bad size too, with nothing between the quotes.
    for (const char *bad : {"0", "4097", "abc", "", "-4", "16777220"}) {
        auto result = run({input_, output_}, {"--stack", bad});
        EXPECT_EQ(result.status, 2) << bad;
        EXPECT_NE(result.err.find("bad stack size '" + std::string(bad) + "'"), std::string::npos)
            << result.err;
    }
}

} // namespace
