// Reading and selecting trace records.
#include "trace.h"

#include "process_runner.h"

#include <gtest/gtest.h>
#include <sstream>

namespace testsupport
{

// Parses the trace line by line into records while keeping the raw text, and the selections then
// filter those records in file order. names and requests both build on of, and each selection
// returns copies.
Trace read_trace(const std::string &path)
{
    Trace trace;
    trace.text = read_file(path);
    std::istringstream in(trace.text);
    std::string line;
    while (std::getline(in, line)) {
        // The false makes a bad line, a blank one included, come back as discarded in place of an
        // exception.
        Json record = Json::parse(line, nullptr, false);
        if (record.is_discarded()) {
            ADD_FAILURE() << "trace line is not JSON: " << line;
            continue;
        }
        trace.records.push_back(std::move(record));
    }
    return trace;
}

std::vector<Json> Trace::of(const std::string &dev, const std::string &op) const
{
    std::vector<Json> found;
    // A record without the key counts as having an empty value; an empty op accepts all
    // operations.
    for (const auto &e : records)
        if (e.value("dev", "") == dev && (op.empty() || e.value("op", "") == op))
            found.push_back(e);
    return found;
}

std::vector<std::string> Trace::names(const std::string &dev) const
{
    std::vector<std::string> found;
    for (const auto &e : of(dev)) {
        std::string op = e.value("op", "");
        // An ioctl without a name shows its request number, or "?" when that is absent too.
        found.push_back(op == "ioctl" ? e.value("name", e.value("req", "?")) : op);
    }
    return found;
}

std::vector<Json> Trace::requests(const std::string &dev, const std::string &name) const
{
    std::vector<Json> found;
    for (const auto &e : of(dev, "ioctl"))
        if (e.value("name", "") == name)
            found.push_back(e);
    return found;
}

} // namespace testsupport
