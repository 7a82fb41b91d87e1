// The arm tests' view of the ARM builds and of qemu-arm.
#include "arm_env.h"

#include <fstream>
#include <iterator>
#include <utility>

namespace armtest
{

// Turns the manifests of the ARM builds into the paths and settings that tests ask for by name.
// SetUp first decides whether a test can run, then fills the four builds; get and qemu_for read
// those entries, so they are of use only after it. The single-value functions at the end need no
// set-up.
std::string missing_tools()
{
    return ARM_MISSING;
}

std::map<std::string, std::string> read_manifest(const std::string &path)
{
    std::map<std::string, std::string> entries;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Only the first '=' separates, so "A=b=c" gives A the value "b=c". Lines without one are
        // skipped, and a repeated name keeps its last value.
        auto eq = line.find('=');
        if (eq != std::string::npos)
            entries[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return entries;
}

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start <= text.size()) {
        auto end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        // Empty parts are dropped: "a::b" gives a and b.
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        // After the last part end is text.size(), so start passes it and the loop ends.
        start = end + 1;
    }
    return parts;
}

std::string ArmBuild::get(const std::string &name) const
{
    auto it = entries.find(name);
    // An empty value counts as missing. ADD_FAILURE does not leave the function, hence the
    // explicit empty return.
    if (it == entries.end() || it->second.empty()) {
        ADD_FAILURE() << "the ARM build has no " << name;
        return {};
    }
    return it->second;
}

std::vector<std::string> qemu_for(const ArmBuild &build)
{
    return {qemu_path(), "-cpu", build.get("qemu_cpu"), "-L", build.get("sysroot")};
}

void ArmTest::SetUp()
{
    if (!missing_tools().empty())
        GTEST_SKIP() << "arm tests skipped: " << missing_tools();
    // The arm.build set-up leaves the reason here when musl cannot be built on this machine.
    std::ifstream unavailable(ARM_MUSL_UNAVAILABLE);
    // The file's presence alone causes the skip, even if it is empty.
    if (unavailable) {
        std::string reason((std::istreambuf_iterator<char>(unavailable)),
                           std::istreambuf_iterator<char>());
        GTEST_SKIP() << "arm tests skipped: " << reason;
    }
    const std::string boards = ARM_BOARDS;
    for (auto [build, folder] :
         {std::pair{&dynamic_, "board"}, std::pair{&static_, "board-static"},
          std::pair{&glibc_, "board-glibc"}, std::pair{&glibc_static_, "board-glibc-static"}}) {
        std::string manifest = boards + "/" + folder + "/arm-manifest.txt";
        build->entries = read_manifest(manifest);
        // A failed assertion returns from SetUp, so the later builds stay empty and the test body
        // does not run.
        ASSERT_FALSE(build->entries.empty())
            << "no ARM build at " << manifest << " (run the arm.build test first)";
    }
}

std::vector<std::string> ArmTest::qemu() const
{
    return qemu_for(dynamic_);
}

testsupport::RunOptions run_options(const std::string &stdin_text,
                                    std::chrono::milliseconds timeout)
{
    testsupport::RunOptions options;
    options.stdin_text = stdin_text;
    options.timeout = timeout;
    return options;
}

std::string qemu_path()
{
    return ARM_QEMU;
}

std::string isa_check_script()
{
    return ARM_ISA_CHECK;
}

std::string insn_plugin()
{
    return ARM_INSN_PLUGIN;
}

std::string stack_depth_tool()
{
    return ARM_STACK_DEPTH;
}

std::string elf2bflt_tool()
{
    return ARM_ELF2BFLT;
}

} // namespace armtest
