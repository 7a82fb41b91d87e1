// The shim library as a file: it needs nothing but the C library, exports exactly the
// calls it wraps, and never reaches a wrapped call through its own PLT (which would call
// itself instead of the C library).
#include "process_runner.h"

#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>

namespace
{

const std::set<std::string> WRAPPED{"open",     "open64",         "openat",     "openat64",
                                    "__open_2", "__open64_2",     "__openat_2", "__openat64_2",
                                    "ioctl",    "__ioctl_time64", "read",       "__read_chk",
                                    "write",    "close",          "usleep",     "connect"};

std::string readelf(const std::string &what)
{
    // The -W option keeps an entry on one line, which the line parsers depend on. A failing
    // readelf is recorded here, and its output still goes back to the caller.
    if (std::string(READELF).empty())
        return {};
    auto r = testsupport::run_process({READELF, what, "-W", SHIM_LIB});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::string base_name(std::string symbol)
{
    auto at = symbol.find('@');
    return at == std::string::npos ? symbol : symbol.substr(0, at);
}

class ShimLibrary : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (std::string(READELF).empty())
            GTEST_SKIP() << "readelf is not installed";
    }
};

TEST_F(ShimLibrary, NeedsOnlyTheCLibrary)
{
    std::istringstream in(readelf("-d"));
    std::string line;
    int needed = 0;
    while (std::getline(in, line)) {
        if (line.find("(NEEDED)") == std::string::npos)
            continue;
        ++needed;
        bool allowed = line.find("[libc.so") != std::string::npos ||
                       line.find("[libdl.so") != std::string::npos;
        EXPECT_TRUE(allowed) << line;
    }
    // At least one entry must be found, or empty readelf output would pass the loop above.
    EXPECT_GE(needed, 1);
}

TEST_F(ShimLibrary, NeverCallsAWrappedFunctionThroughItsPlt)
{
    // Every relocation names a symbol the shim reaches through the GOT or PLT.
    std::istringstream in(readelf("-r"));
    std::string line;
    int relocations = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string offset, info, type, value, symbol;
        if (!(fields >> offset >> info >> type >> value >> symbol) || type.rfind("R_", 0) != 0)
            continue;
        ++relocations;
        EXPECT_EQ(WRAPPED.count(base_name(symbol)), 0u) << line;
    }
    EXPECT_GT(relocations, 0) << "no relocations parsed: readelf's format changed?";
}

TEST_F(ShimLibrary, ExportsExactlyTheWrappedCalls)
{
    std::istringstream in(readelf("--dyn-syms"));
    std::string line;
    std::set<std::string> exported;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string num, value, size, type, bind, vis, ndx, name;
        if (!(fields >> num >> value >> size >> type >> bind >> vis >> ndx >> name))
            continue;
        if (type == "FUNC" && bind == "GLOBAL" && ndx != "UND")
            exported.insert(base_name(name));
    }
    std::set<std::string> expected = WRAPPED;
#ifndef VBOARD_HAVE_IOCTL_TIME64
    expected.erase("__ioctl_time64");
#endif
    EXPECT_EQ(exported, expected);
}

} // namespace
