// vboard and pcapp serve plain HTTP on loopback: neither needs a TLS library or brotli, nor the
// packaged HTTP library that brings them. zlib they do use, for the PNG pictures (libpng).
#include "process_runner.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// The libraries a program names as needed (readelf -d), such as "libc.so.6".
std::vector<std::string> needed_libraries(const std::string &program)
{
    auto r = testsupport::run_process({READELF, "-d", "-W", program});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        auto open = line.find("(NEEDED)") != std::string::npos ? line.find('[') : std::string::npos;
        auto close = line.find(']', open);
        if (open != std::string::npos && close != std::string::npos)
            names.push_back(line.substr(open + 1, close - open - 1));
    }
    return names;
}

TEST(LinkedLibraries, NoTlsOrBrotliInTheProgramsThatServePages)
{
    if (std::string(READELF).empty())
        GTEST_SKIP() << "readelf is not installed";
    if (!HTTPLIB_HEADER_ONLY)
        GTEST_SKIP() << "this build links Debian's cpp-httplib library (its single header could "
                        "not be fetched), which brings OpenSSL, zlib and brotli";
    const char *unwanted[] = {"libssl", "libcrypto", "libbrotli", "libcpp-httplib"};
    for (const char *program : {VBOARD_BIN, PCAPP_BIN}) {
        auto names = needed_libraries(program);
        EXPECT_FALSE(names.empty()) << program;
        for (const auto &name : names)
            for (const char *u : unwanted)
                EXPECT_EQ(name.rfind(u, 0), std::string::npos) << program << " needs " << name;
    }
}

} // namespace
