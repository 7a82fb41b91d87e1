// elf2bflt: turns a static ARM ELF executable, linked with its relocations kept (-Wl,-q), into
// a uClinux flat binary (bFLT version 4) that a no-MMU kernel loads.
//
//   elf2bflt --stack BYTES [--single] INPUT OUTPUT
//
// The image is the ELF's allocated sections in three parts, text (code and read-only data),
// data and bss, or with --single in one part (code that reaches its data PC-relatively, as
// position-independent code does, needs the distances of the link). Every word that holds an
// absolute address of the image gets a relocation record: the words of R_ARM_ABS32 and
// R_ARM_TARGET1 relocations and every GOT slot that holds an address of the image (a static
// link leaves no record of its own for those). A PC- or GOT-relative reference between two
// parts would be wrong once the loader places them apart: it stops the conversion, as does any
// relocation type not known here, by its name.
//
// The flat loader reads the header's fields big-endian, relocation records too, and, in an
// image without the GOTPIC flag, the words to relocate: those are written big-endian.
//
// Exit status: 0 written, 1 the program cannot be converted (the message says why), 2 bad use
// or unreadable input.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

constexpr std::uint32_t FLAT_VERSION = 4;
constexpr std::uint32_t FLAT_FLAG_RAM = 0x1;
constexpr std::uint32_t HEADER_SIZE = 64;
// The first bytes of the text part stay zero: the loader leaves a word that holds 0 alone, so
// no address of the program may be 0.
constexpr std::uint32_t TEXT_PAD = 16;
constexpr std::uint32_t PART_ALIGN = 16;
// The loader takes larger sizes for a corrupt header: 28 bits.
constexpr std::uint64_t MAX_IMAGE = 0x10000000;

struct Failure {
    std::string message;
    int status = 1;
};

std::string hex(std::uint64_t value)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
    return buf;
}

std::uint64_t round_up(std::uint64_t value, std::uint64_t to)
{
    return (value + to - 1) / to * to;
}

// The ARM ELF ABI's names of its relocation types, for the messages.
std::string relocation_name(std::uint32_t type)
{
    static const std::map<std::uint32_t, const char *> names = {
        {0, "R_ARM_NONE"},
        {1, "R_ARM_PC24"},
        {2, "R_ARM_ABS32"},
        {3, "R_ARM_REL32"},
        {4, "R_ARM_LDR_PC_G0"},
        {5, "R_ARM_ABS16"},
        {6, "R_ARM_ABS12"},
        {7, "R_ARM_THM_ABS5"},
        {8, "R_ARM_ABS8"},
        {9, "R_ARM_SBREL32"},
        {10, "R_ARM_THM_CALL"},
        {11, "R_ARM_THM_PC8"},
        {12, "R_ARM_BREL_ADJ"},
        {13, "R_ARM_TLS_DESC"},
        {17, "R_ARM_TLS_DTPMOD32"},
        {18, "R_ARM_TLS_DTPOFF32"},
        {19, "R_ARM_TLS_TPOFF32"},
        {20, "R_ARM_COPY"},
        {21, "R_ARM_GLOB_DAT"},
        {22, "R_ARM_JUMP_SLOT"},
        {23, "R_ARM_RELATIVE"},
        {24, "R_ARM_GOTOFF32"},
        {25, "R_ARM_BASE_PREL"},
        {26, "R_ARM_GOT_BREL"},
        {27, "R_ARM_PLT32"},
        {28, "R_ARM_CALL"},
        {29, "R_ARM_JUMP24"},
        {30, "R_ARM_THM_JUMP24"},
        {31, "R_ARM_BASE_ABS"},
        {38, "R_ARM_TARGET1"},
        {39, "R_ARM_SBREL31"},
        {40, "R_ARM_V4BX"},
        {41, "R_ARM_TARGET2"},
        {42, "R_ARM_PREL31"},
        {43, "R_ARM_MOVW_ABS_NC"},
        {44, "R_ARM_MOVT_ABS"},
        {45, "R_ARM_MOVW_PREL_NC"},
        {46, "R_ARM_MOVT_PREL"},
        {47, "R_ARM_THM_MOVW_ABS_NC"},
        {48, "R_ARM_THM_MOVT_ABS"},
        {51, "R_ARM_THM_JUMP19"},
        {55, "R_ARM_ABS32_NOI"},
        {56, "R_ARM_REL32_NOI"},
        {57, "R_ARM_ALU_PC_G0_NC"},
        {58, "R_ARM_ALU_PC_G0"},
        {59, "R_ARM_ALU_PC_G1_NC"},
        {60, "R_ARM_ALU_PC_G1"},
        {61, "R_ARM_ALU_PC_G2"},
        {62, "R_ARM_LDR_PC_G1"},
        {63, "R_ARM_LDR_PC_G2"},
        {94, "R_ARM_PLT32_ABS"},
        {95, "R_ARM_GOT_ABS"},
        {96, "R_ARM_GOT_PREL"},
        {97, "R_ARM_GOT_BREL12"},
        {98, "R_ARM_GOTOFF12"},
        {99, "R_ARM_GOTRELAX"},
        {100, "R_ARM_GNU_VTENTRY"},
        {101, "R_ARM_GNU_VTINHERIT"},
        {102, "R_ARM_THM_JUMP11"},
        {103, "R_ARM_THM_JUMP8"},
        {104, "R_ARM_TLS_GD32"},
        {105, "R_ARM_TLS_LDM32"},
        {106, "R_ARM_TLS_LDO32"},
        {107, "R_ARM_TLS_IE32"},
        {108, "R_ARM_TLS_LE32"},
        {160, "R_ARM_IRELATIVE"},
    };
    auto it = names.find(type);
    return it != names.end() ? it->second : "type " + std::to_string(type);
}

// What a relocation means for the flat image.
enum class Kind {
    none,      // nothing to do: a marker, or an offset from the GOT to one of its own slots
    absolute,  // the word holds an address: relocated by the loader
    branch,    // a branch or call: right while both ends are in one part
    relative,  // PC-relative: right while both ends are in one part
    got_based, // relative to the GOT: right while the target is in the GOT's part
};

std::optional<Kind> relocation_kind(std::uint32_t type)
{
    switch (type) {
    case R_ARM_NONE:
    case R_ARM_V4BX:
    case R_ARM_GOT32: // R_ARM_GOT_BREL: a slot's offset in the GOT; the slot is relocated
        return Kind::none;
    case R_ARM_ABS32:
    case R_ARM_TARGET1:
    case R_ARM_ABS32_NOI:
        return Kind::absolute;
    case R_ARM_PC24:
    case R_ARM_THM_PC22: // R_ARM_THM_CALL
    case R_ARM_PLT32:
    case R_ARM_CALL:
    case R_ARM_JUMP24:
    case R_ARM_THM_JUMP24:
    case R_ARM_THM_PC11: // R_ARM_THM_JUMP11
    case R_ARM_THM_PC9:  // R_ARM_THM_JUMP8
        return Kind::branch;
    case R_ARM_REL32:
    case R_ARM_PC13: // R_ARM_LDR_PC_G0
    case R_ARM_THM_PC8:
    case R_ARM_PREL31:
    case R_ARM_REL32_NOI:
    case R_ARM_ALU_PC_G0_NC:
    case R_ARM_ALU_PC_G0:
    case R_ARM_ALU_PC_G1_NC:
    case R_ARM_ALU_PC_G1:
    case R_ARM_ALU_PC_G2:
    case R_ARM_LDR_PC_G1:
    case R_ARM_LDR_PC_G2:
    case R_ARM_GOTPC: // R_ARM_BASE_PREL: the GOT's address, PC-relative
    case R_ARM_GOT_PREL:
        return Kind::relative;
    case R_ARM_GOTOFF: // R_ARM_GOTOFF32
        return Kind::got_based;
    default:
        return std::nullopt;
    }
}

std::uint32_t read_le32(const std::uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void write_be32(std::uint8_t *p, std::uint32_t value)
{
    p[0] = value >> 24;
    p[1] = value >> 16;
    p[2] = value >> 8;
    p[3] = value;
}

// The input file, its headers checked against its size before any use.
class Elf
{
  public:
    explicit Elf(const std::string &path) : path_(path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw Failure{"cannot read " + path + ": " + std::strerror(errno), 2};
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        header_ = object<Elf32_Ehdr>(0, "the ELF header");
        const unsigned char *id = header_.e_ident;
        if (std::memcmp(id, ELFMAG, SELFMAG) != 0)
            throw Failure{path + " is not an ELF file", 2};
        if (id[EI_CLASS] != ELFCLASS32 || id[EI_DATA] != ELFDATA2LSB || header_.e_machine != EM_ARM)
            throw Failure{path + " is not a 32-bit little-endian ARM ELF file"};
        if (header_.e_type != ET_EXEC)
            throw Failure{path + " is not an executable (a static link gives one)"};
        if (header_.e_shentsize != sizeof(Elf32_Shdr) ||
            (header_.e_phnum != 0 && header_.e_phentsize != sizeof(Elf32_Phdr)))
            throw Failure{path + ": unexpected header sizes", 2};
        for (unsigned i = 0; i < header_.e_shnum; ++i)
            sections_.push_back(object<Elf32_Shdr>(header_.e_shoff + i * sizeof(Elf32_Shdr),
                                                   "the section headers"));
        for (unsigned i = 0; i < header_.e_phnum; ++i)
            segments_.push_back(object<Elf32_Phdr>(header_.e_phoff + i * sizeof(Elf32_Phdr),
                                                   "the program headers"));
        for (const auto &s : sections_)
            if (s.sh_type != SHT_NOBITS)
                range(s.sh_offset, s.sh_size, "a section");
    }

    const Elf32_Ehdr &header() const { return header_; }
    const std::vector<Elf32_Shdr> &sections() const { return sections_; }
    const std::vector<Elf32_Phdr> &segments() const { return segments_; }

    // The bytes of a section that has them, checked to lie in the file.
    const std::uint8_t *contents(const Elf32_Shdr &s) const { return bytes_.data() + s.sh_offset; }

    std::string section_name(const Elf32_Shdr &s) const
    {
        if (header_.e_shstrndx >= sections_.size())
            return "?";
        const Elf32_Shdr &names = sections_[header_.e_shstrndx];
        if (names.sh_type == SHT_NOBITS || s.sh_name >= names.sh_size)
            return "?";
        const char *start = reinterpret_cast<const char *>(contents(names)) + s.sh_name;
        return std::string(start, strnlen(start, names.sh_size - s.sh_name));
    }

    const Elf32_Shdr &section(std::uint32_t index, const char *what) const
    {
        if (index >= sections_.size())
            throw Failure{path_ + ": " + what + " names section " + std::to_string(index) +
                              ", which does not exist",
                          2};
        return sections_[index];
    }

    template <typename T> T object(std::uint64_t offset, const char *what) const
    {
        range(offset, sizeof(T), what);
        T value;
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return value;
    }

  private:
    void range(std::uint64_t offset, std::uint64_t size, const char *what) const
    {
        if (offset > bytes_.size() || size > bytes_.size() - offset)
            throw Failure{path_ + ": " + what + " lies beyond the end of the file", 2};
    }

    std::string path_;
    std::vector<std::uint8_t> bytes_;
    Elf32_Ehdr header_{};
    std::vector<Elf32_Shdr> sections_;
    std::vector<Elf32_Phdr> segments_;
};

enum class PartName { text, data };

// Where the ELF's addresses go in the flat image: text from flat address 0, data (with bss
// after it) from the end of text. Flat addresses count from the end of the header.
struct Layout {
    std::uint64_t text_base = 0; // the ELF address at flat 0
    std::uint64_t text_end = 0;  // the ELF address of the text part's last byte
    std::uint64_t data_base = 0;
    std::uint64_t data_end = 0; // one past the last byte the file holds
    std::uint64_t bss_end = 0;
    std::uint32_t text_size = 0; // flat bytes of each part
    std::uint32_t data_size = 0;
    std::uint32_t bss_size = 0;

    // The part an ELF address lies in; an address one past a part's end still belongs to it.
    std::optional<PartName> part(std::uint64_t address) const
    {
        if (address >= text_base && address <= text_end)
            return PartName::text;
        if (data_size + bss_size > 0 && address >= data_base && address <= bss_end)
            return PartName::data;
        return std::nullopt;
    }

    std::uint32_t flat(std::uint64_t address) const
    {
        if (part(address) == PartName::text)
            return static_cast<std::uint32_t>(address - text_base);
        return static_cast<std::uint32_t>(text_size + address - data_base);
    }
};

bool allocated(const Elf32_Shdr &s)
{
    return (s.sh_flags & SHF_ALLOC) != 0 && s.sh_size > 0;
}

void check_program(const Elf &elf)
{
    for (const auto &p : elf.segments()) {
        if (p.p_type == PT_INTERP || p.p_type == PT_DYNAMIC)
            throw Failure{"the program is dynamically linked: a flat binary needs a static link"};
        if (p.p_type == PT_TLS && p.p_memsz > 0)
            throw Failure{"the program has thread-local data, which a flat binary cannot carry"};
    }
    bool relocations = false;
    for (const auto &s : elf.sections()) {
        if (s.sh_type == SHT_RELA)
            throw Failure{"section " + elf.section_name(s) +
                          " holds RELA relocations, which ARM programs do not use"};
        relocations = relocations || s.sh_type == SHT_REL;
    }
    if (!relocations)
        throw Failure{"the program has no relocations: link it with -Wl,-q (--emit-relocs)"};
}

Layout plan_layout(const Elf &elf, bool single)
{
    std::uint64_t lo[3] = {UINT64_MAX, UINT64_MAX, UINT64_MAX}, hi[3] = {0, 0, 0};
    for (const auto &s : elf.sections()) {
        if (!allocated(s))
            continue;
        if (s.sh_addralign > PART_ALIGN)
            throw Failure{"section " + elf.section_name(s) + " needs an alignment of " +
                          std::to_string(s.sh_addralign) + " bytes, more than the loader's " +
                          std::to_string(PART_ALIGN)};
        int kind = s.sh_type == SHT_NOBITS ? 2 : (s.sh_flags & SHF_WRITE) ? 1 : 0;
        if (single)
            kind = 0;
        lo[kind] = std::min<std::uint64_t>(lo[kind], s.sh_addr);
        hi[kind] = std::max<std::uint64_t>(hi[kind], std::uint64_t{s.sh_addr} + s.sh_size);
    }
    if (lo[0] == UINT64_MAX)
        throw Failure{"the program has no code"};
    Layout l;
    if (lo[0] < TEXT_PAD)
        throw Failure{"the program is linked below address " + std::to_string(TEXT_PAD)};
    std::uint64_t end = std::max({hi[0], hi[1], hi[2]});
    if (end - lo[0] > MAX_IMAGE)
        throw Failure{"the program spans " + hex(end - lo[0]) + " bytes, more than the " +
                      hex(MAX_IMAGE) + " a flat binary may"};
    l.text_base = lo[0] / PART_ALIGN * PART_ALIGN - TEXT_PAD;
    // At least a word after the last byte: an address one past the end of text must not be
    // taken for the start of data.
    l.text_size = static_cast<std::uint32_t>(round_up(hi[0] + 4 - l.text_base, PART_ALIGN));
    l.text_end = l.text_base + l.text_size - 1;
    if (lo[1] == UINT64_MAX && lo[2] == UINT64_MAX)
        return l;
    l.data_base = std::min(lo[1], lo[2]) / PART_ALIGN * PART_ALIGN;
    if (l.data_base < l.text_base + l.text_size)
        throw Failure{"the program's data lies among its code: " + hex(l.data_base)};
    l.data_end = lo[2] == UINT64_MAX ? hi[1] : lo[2];
    if (lo[1] != UINT64_MAX && hi[1] > l.data_end)
        throw Failure{"the program's bss lies before the end of its data"};
    l.data_end = l.data_base + round_up(l.data_end - l.data_base, 4);
    l.bss_end = std::max(l.data_end, lo[2] == UINT64_MAX ? 0 : round_up(hi[2], 4));
    l.data_size = static_cast<std::uint32_t>(l.data_end - l.data_base);
    l.bss_size = static_cast<std::uint32_t>(l.bss_end - l.data_end);
    return l;
}

struct Image {
    Layout layout;
    std::vector<std::uint8_t> text, data; // the two parts as the file holds them
    std::set<std::uint32_t> relocations;  // flat addresses of the words to relocate
    std::uint32_t entry = 0;              // flat address

    std::uint8_t *at(std::uint32_t flat, std::uint32_t size)
    {
        if (flat + std::uint64_t{size} <= text.size())
            return text.data() + flat;
        std::uint64_t offset = std::uint64_t{flat} - text.size();
        if (flat >= text.size() && offset + size <= data.size())
            return data.data() + offset;
        return nullptr;
    }
};

void copy_sections(const Elf &elf, Image &image)
{
    const Layout &l = image.layout;
    for (const auto &s : elf.sections()) {
        if (!allocated(s) || s.sh_type == SHT_NOBITS)
            continue;
        if (!l.part(s.sh_addr) || l.part(s.sh_addr) != l.part(s.sh_addr + s.sh_size))
            throw Failure{"section " + elf.section_name(s) + " lies outside the image"};
        std::uint8_t *to = image.at(l.flat(s.sh_addr), s.sh_size);
        if (to == nullptr)
            throw Failure{"section " + elf.section_name(s) + " lies in the image's bss"};
        std::memcpy(to, elf.contents(s), s.sh_size);
    }
}

// The word at an ELF address, which is to hold the flat address it points to.
void relocate_word(Image &image, std::uint64_t place, const std::string &what)
{
    const Layout &l = image.layout;
    if (!l.part(place))
        throw Failure{what + " at " + hex(place) + " lies outside the image"};
    std::uint32_t flat = l.flat(place);
    std::uint8_t *word = image.at(flat, 4);
    if (word == nullptr)
        throw Failure{what + " at " + hex(place) + " lies in the bss"};
    if (image.relocations.count(flat))
        return;
    std::uint32_t value = read_le32(word);
    if (!l.part(value))
        throw Failure{what + " at " + hex(place) + " holds " + hex(value) +
                      ", which is not an address of the image"};
    write_be32(word, l.flat(value));
    image.relocations.insert(flat);
}

struct Symbol {
    std::string name;
    std::uint16_t section = SHN_UNDEF;
    std::uint32_t value = 0;
};

Symbol symbol_of(const Elf &elf, const Elf32_Shdr &table, std::uint32_t index)
{
    Symbol symbol;
    if (index == 0)
        return symbol;
    if (table.sh_type != SHT_SYMTAB || std::uint64_t{index + 1} * sizeof(Elf32_Sym) > table.sh_size)
        throw Failure{"a relocation names symbol " + std::to_string(index) +
                          ", which its symbol table does not hold",
                      2};
    auto sym = elf.object<Elf32_Sym>(table.sh_offset + index * sizeof(Elf32_Sym), "a symbol");
    symbol.section = sym.st_shndx;
    symbol.value = sym.st_value;
    const Elf32_Shdr &names = elf.section(table.sh_link, "a symbol table");
    if (names.sh_type != SHT_NOBITS && sym.st_name < names.sh_size) {
        const char *start = reinterpret_cast<const char *>(elf.contents(names)) + sym.st_name;
        symbol.name = std::string(start, strnlen(start, names.sh_size - sym.st_name));
    }
    if (symbol.name.empty() && sym.st_shndx < elf.sections().size())
        symbol.name = elf.section_name(elf.sections()[sym.st_shndx]);
    return symbol;
}

// The part that a relocation's symbol is defined in; none for an undefined or absolute one.
std::optional<PartName> symbol_part(const Elf &elf, const Layout &l, const Symbol &symbol)
{
    if (symbol.section == SHN_UNDEF || symbol.section >= SHN_LORESERVE)
        return std::nullopt;
    const Elf32_Shdr &s = elf.section(symbol.section, "a symbol");
    return allocated(s) ? l.part(s.sh_addr) : std::nullopt;
}

std::uint64_t got_address(const Elf &elf)
{
    for (const auto &s : elf.sections())
        if (allocated(s) && elf.section_name(s) == ".got")
            return s.sh_addr;
    return 0;
}

void apply_relocation(const Elf &elf, Image &image, const Elf32_Shdr &symbols, const Elf32_Rel &r)
{
    const Layout &l = image.layout;
    std::uint32_t type = ELF32_R_TYPE(r.r_info);
    Symbol symbol = symbol_of(elf, symbols, ELF32_R_SYM(r.r_info));
    std::string what = relocation_name(type) + " of " + (symbol.name.empty() ? "?" : symbol.name);
    auto kind = relocation_kind(type);
    if (!kind)
        throw Failure{"unsupported relocation " + relocation_name(type) + " at " + hex(r.r_offset) +
                      " (symbol " + symbol.name + ")"};
    auto target = symbol_part(elf, l, symbol);
    switch (*kind) {
    case Kind::none:
        return;
    case Kind::absolute:
        // An undefined weak symbol is 0 and stays 0; an absolute symbol is no address.
        if (symbol.section == SHN_UNDEF || symbol.section == SHN_ABS)
            return;
        relocate_word(image, r.r_offset, what);
        return;
    case Kind::branch:
        // The linker makes a call of an undefined weak function a no-op.
        if (symbol.section == SHN_UNDEF)
            return;
        [[fallthrough]];
    case Kind::relative:
        if (!target || target != l.part(r.r_offset))
            throw Failure{what + " at " + hex(r.r_offset) +
                          " reaches from one part of the image to another (or outside it): "
                          "build with -fno-pie, or convert with --single"};
        return;
    case Kind::got_based:
        if (!target || target != l.part(got_address(elf)))
            throw Failure{what + " at " + hex(r.r_offset) +
                          " is an offset from the GOT to another part of the image: "
                          "build with -fno-pie, or convert with --single"};
        return;
    }
}

void apply_relocations(const Elf &elf, Image &image)
{
    for (const auto &s : elf.sections()) {
        if (s.sh_type != SHT_REL || !allocated(elf.section(s.sh_info, "a relocation section")))
            continue;
        const Elf32_Shdr &symbols = elf.section(s.sh_link, "a relocation section");
        for (std::uint64_t at = 0; at + sizeof(Elf32_Rel) <= s.sh_size; at += sizeof(Elf32_Rel))
            apply_relocation(elf, image, symbols,
                             elf.object<Elf32_Rel>(s.sh_offset + at, "a relocation"));
    }
}

// GOT slots: a static link fills them in and leaves no relocation of their own. A slot that
// holds an address of the image is relocated; 0 (an undefined weak symbol) and the offsets of
// thread-local variables are not addresses of the image.
void relocate_got(const Elf &elf, Image &image)
{
    for (const auto &s : elf.sections()) {
        std::string name = elf.section_name(s);
        if (!allocated(s) || s.sh_type == SHT_NOBITS || (name != ".got" && name != ".got.plt"))
            continue;
        for (std::uint64_t at = 0; at + 4 <= s.sh_size; at += 4) {
            std::uint32_t value = read_le32(elf.contents(s) + at);
            if (value != 0 && image.layout.part(value))
                relocate_word(image, s.sh_addr + at, "the GOT slot");
        }
    }
}

Image convert(const Elf &elf, bool single)
{
    check_program(elf);
    Image image;
    image.layout = plan_layout(elf, single);
    const Layout &l = image.layout;
    image.text.assign(l.text_size, 0);
    image.data.assign(l.data_size, 0);
    copy_sections(elf, image);
    apply_relocations(elf, image);
    relocate_got(elf, image);
    if (l.part(elf.header().e_entry) != PartName::text)
        throw Failure{"the entry " + hex(elf.header().e_entry) + " is not in the program's code"};
    image.entry = l.flat(elf.header().e_entry);
    return image;
}

void write_flat(const Image &image, std::uint32_t stack, const std::string &path)
{
    const Layout &l = image.layout;
    std::uint8_t header[HEADER_SIZE] = {'b', 'F', 'L', 'T'};
    std::uint32_t data_start = HEADER_SIZE + l.text_size;
    std::uint32_t data_end = data_start + l.data_size;
    std::uint32_t fields[] = {FLAT_VERSION,
                              HEADER_SIZE + image.entry,
                              data_start,
                              data_end,
                              data_end + l.bss_size,
                              stack,
                              data_end, // the relocations follow the data
                              static_cast<std::uint32_t>(image.relocations.size()),
                              FLAT_FLAG_RAM,
                              0}; // build date: none, so that a build is reproducible
    for (std::size_t i = 0; i < std::size(fields); ++i)
        write_be32(header + 4 + 4 * i, fields[i]);
    std::vector<std::uint8_t> out(header, header + HEADER_SIZE);
    out.insert(out.end(), image.text.begin(), image.text.end());
    out.insert(out.end(), image.data.begin(), image.data.end());
    for (std::uint32_t place : image.relocations) {
        std::uint8_t record[4];
        write_be32(record, place);
        out.insert(out.end(), record, record + 4);
    }
    // An executable file, as the linker leaves one: loaders refuse a file without x bits.
    std::string temporary = path + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0777);
    if (fd < 0)
        throw Failure{"cannot write " + temporary + ": " + std::strerror(errno), 2};
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::write(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int error = errno;
            ::close(fd);
            std::remove(temporary.c_str());
            throw Failure{"cannot write " + temporary + ": " + std::strerror(error), 2};
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw Failure{"cannot write " + path + ": " + std::strerror(errno), 2};
    }
}

int usage()
{
    std::fputs("usage: elf2bflt --stack BYTES [--single] INPUT OUTPUT\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::optional<std::uint32_t> stack;
    bool single = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--stack" && i + 1 < argc) {
            char *end = nullptr;
            errno = 0;
            unsigned long value = std::strtoul(argv[++i], &end, 10);
            if (*argv[i] == '\0' || *end != '\0' || errno != 0 || value == 0 || value > 0x1000000 ||
                value % 4 != 0) {
                std::fprintf(stderr,
                             "elf2bflt: bad stack size '%s': a multiple of 4 bytes, "
                             "1 to 16777216\n",
                             argv[i]);
                return 2;
            }
            stack = static_cast<std::uint32_t>(value);
        } else if (arg == "--single") {
            single = true;
        } else if (arg.starts_with("-") && arg != "-") {
            return usage();
        } else {
            files.push_back(arg);
        }
    }
    if (!stack || files.size() != 2)
        return usage();
    try {
        Elf elf(files[0]);
        Image image = convert(elf, single);
        write_flat(image, *stack, files[1]);
    } catch (const Failure &f) {
        std::fprintf(stderr, "elf2bflt: %s: %s\n", files[0].c_str(), f.message.c_str());
        return f.status;
    }
    return 0;
}
