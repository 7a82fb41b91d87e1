// The board's trace as a test reads it back: the file as written and one JSON record a
// line, with the selections the tests ask for most.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testsupport
{

using Json = nlohmann::json;

struct Trace {
    std::string text;
    std::vector<Json> records;

    // The records of one device ("lcd", "cmos", "codec", "board"), optionally of one
    // operation only ("ioctl", "read", ...).
    std::vector<Json> of(const std::string &dev, const std::string &op = "") const;
    // A device's operations in order, an ioctl by its request's name: "open", "CCM_START",
    // "read", "close" ...
    std::vector<std::string> names(const std::string &dev) const;
    // The ioctl records of one request name.
    std::vector<Json> requests(const std::string &dev, const std::string &name) const;
};

// Reads a trace file; no file gives an empty trace. A line that is not JSON fails the test
// and is left out of the records.
Trace read_trace(const std::string &path);

} // namespace testsupport
