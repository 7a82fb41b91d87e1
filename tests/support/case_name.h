// Names for the rows of a table of test cases, so that each row shows up in CTest under a
// short name that stays the same from run to run (the default would be the row's index,
// or its bytes).
#pragma once

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport
{

// The text as a test name: letters and digits kept, each run of other characters one '_',
// none at either end ("--size 320x240," gives "size_320x240").
inline std::string case_name(std::string_view text)
{
    std::string name;
    bool gap = false;
    for (char c : text) {
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!keep) {
            gap = !name.empty();
            continue;
        }
        if (gap)
            name += '_';
        gap = false;
        name += c;
    }
    return name;
}

// A command line as a test name: {"--size", "3"} gives "size_3".
inline std::string case_name(const std::vector<std::string> &words)
{
    std::string text;
    for (const auto &word : words)
        text += word + " ";
    return case_name(text);
}

// Names each row by its `name` field:
// INSTANTIATE_TEST_SUITE_P(Cases, Suite, testing::Values(...), testsupport::RowName{}).
struct RowName {
    template <class Row> std::string operator()(const testing::TestParamInfo<Row> &info) const
    {
        return case_name(info.param.name);
    }
};

// Shows a row in gtest's messages ("where GetParam() = ...") by its `name` field, not by its
// bytes. gtest looks for a PrintTo in the row's namespace: a file's rows get this one from
// a `using testsupport::PrintTo;` there, and a row's own PrintTo still comes first.
template <class Row>
requires requires(const Row &row, std::ostream &os)
{
    os << row.name;
}
void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.name;
}

} // namespace testsupport
