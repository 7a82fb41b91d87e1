// The built board program needs nothing at run time but the C library: no libstdc++, no
// C++ runtime symbols.
#include "process_runner.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

std::vector<std::string> lines_with(const std::string &text, const std::string &marker)
{
    std::vector<std::string> r;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.find(marker) != std::string::npos)
            r.push_back(line);
    return r;
}

// argv[0] must be a bare tool name; it is looked up in two fixed directories, not through PATH.
// Status 127, the shell's code for a command not found, tells the callers to skip the test instead
// of failing it.
testsupport::RunResult run_tool(const std::vector<std::string> &argv)
{
    for (const char *dir : {"/usr/bin/", "/bin/"}) {
        std::string path = std::string(dir) + argv[0];
        if (access(path.c_str(), X_OK) == 0) {
            std::vector<std::string> a = argv;
            a[0] = path;
            return testsupport::run_process(a);
        }
    }
    testsupport::RunResult missing;
    missing.status = 127;
    return missing;
}

TEST(VemoLink, NeedsOnlyTheCLibrary)
{
    auto r = run_tool({"readelf", "-d", VEMO_BIN});
    if (r.status == 127)
        GTEST_SKIP() << "readelf is not installed";
    ASSERT_EQ(r.status, 0) << r.err;
    auto needed = lines_with(r.out, "(NEEDED)");
    ASSERT_FALSE(needed.empty()) << "no dynamic section: " << r.out;
    bool libc = false;
    for (const auto &line : needed) {
        auto open = line.find('[');
        auto close = line.find(']');
        ASSERT_NE(open, std::string::npos) << line;
        // readelf puts the library name in brackets: "[libc.so.6]" gives "libc.so.6", the text
        // between the two positions. In the lines below, rfind with position 0 matches at the
        // start of the name only, so any version suffix is accepted.
        std::string lib = line.substr(open + 1, close - open - 1);
        libc = libc || lib.rfind("libc.so", 0) == 0;
        bool allowed = lib.rfind("libc.so", 0) == 0 || lib.rfind("libgcc_s.so", 0) == 0;
#if VEMO_SANITIZED
        // A sanitized build links the sanitizer runtimes as well, so these two are allowed there.
        allowed = allowed || lib.rfind("libasan.so", 0) == 0 || lib.rfind("libubsan.so", 0) == 0;
#endif
        EXPECT_TRUE(allowed) << "vemo needs " << lib;
    }
    EXPECT_TRUE(libc);
}

TEST(VemoLink, NoCxxRuntimeSymbols)
{
    auto r = run_tool({"nm", "-D", "--undefined-only", VEMO_BIN});
    if (r.status == 127)
        GTEST_SKIP() << "nm is not installed";
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::string line;
    unsigned symbols = 0;
    while (std::getline(in, line)) {
        ++symbols;
#if !VEMO_SANITIZED
        // Mangled C++ names begin with _Z. A sanitized build is exempt from this check but not
        // from the ones below.
        EXPECT_EQ(line.find("_Z"), std::string::npos) << line;
#endif
        // __cxa_finalize and __cxa_atexit come with every C program's start files.
        bool c_start = line.find("__cxa_finalize") != std::string::npos ||
                       line.find("__cxa_atexit") != std::string::npos;
        EXPECT_TRUE(c_start || line.find("__cxa_") == std::string::npos) << line;
        EXPECT_EQ(line.find("__gxx_personality"), std::string::npos) << line;
        EXPECT_EQ(line.find("_Unwind_"), std::string::npos) << line;
    }
    // An empty listing would pass the loop without a single check.
    EXPECT_GT(symbols, 0u) << "nm listed nothing";
}

} // namespace
