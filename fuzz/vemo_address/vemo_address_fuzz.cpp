// vemo's PC address parser (-i ADDRESS): any text is accepted or refused without reading or
// writing past it; an accepted address prints as dotted decimal and reads back the same.
#include "ccm.h"
#include "demo-tobrin-s3c4510.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The command line gives a NUL-terminated word; an embedded NUL ends it there.
    std::string text(reinterpret_cast<const char *>(data), size);
    const uint8_t before[4] = {hostIP[0], hostIP[1], hostIP[2], hostIP[3]};
    if (!SetupHostIP(text.c_str())) {
        // A refused address may leave the parts it read; it is never used then.
        std::memcpy(hostIP, before, sizeof hostIP);
        return 0;
    }
    uint8_t parsed[4];
    std::memcpy(parsed, hostIP, sizeof parsed);
    const char *printed = GetIPString();
    if (std::strlen(printed) >= sizeof ip)
        std::abort();
    std::string again(printed);
    if (!SetupHostIP(again.c_str()) || std::memcmp(parsed, hostIP, sizeof parsed) != 0)
        std::abort(); // the printed form must read back as the same address
    return 0;
}
