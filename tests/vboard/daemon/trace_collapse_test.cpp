// Runs of repeated trace lines written once: single operations and short cycles, runs that
// break off part-way, that end with the trace, and lines that never repeat, unchanged.
#include "trace_collapse.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using vboard::TraceCollapser;
using vboard::TraceEntry;

// Lines with seq 1, 2, ... at t = seq ms, each with the fields ,"op":"NAME" of its letter.
std::vector<std::string> collapsed(const std::string &letters)
{
    std::vector<std::string> out;
    TraceCollapser c([&out](const std::string &line) { out.push_back(line); });
    std::uint64_t seq = 0;
    for (char letter : letters) {
        ++seq;
        c.add({seq, seq * 1000, std::string(",\"op\":\"") + letter + "\""});
    }
    c.finish();
    return out;
}

std::string plain(int seq, char op)
{
    char t[16];
    std::snprintf(t, sizeof t, "0.%06d", seq * 1000);
    return "{\"seq\":" + std::to_string(seq) + ",\"t\":" + t + ",\"op\":\"" + op + "\"}";
}

std::string run(int seq, char op, int repeat, int last, int cycle = 1)
{
    char t[16];
    std::snprintf(t, sizeof t, "0.%06d", last * 1000);
    std::string line = plain(seq, op);
    line.pop_back();
    line += ",\"repeat\":" + std::to_string(repeat) + ",\"last_seq\":" + std::to_string(last) +
            ",\"last_t\":" + t;
    if (cycle > 1)
        line += ",\"cycle\":" + std::to_string(cycle);
    return line + "}";
}

TEST(TraceCollapse, RunsBecomeOneLineAnOperation)
{
    struct Case {
        const char *letters;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"abc", {plain(1, 'a'), plain(2, 'b'), plain(3, 'c')}},
        {"aaaa", {run(1, 'a', 4, 4)}},
        {"xaaab", {plain(1, 'x'), run(2, 'a', 3, 4), plain(5, 'b')}},
        // A cycle of two: each of its lines once, with the cycle's length.
        {"ababab", {run(1, 'a', 3, 5, 2), run(2, 'b', 3, 6, 2)}},
        // A cycle that breaks off part-way: what came of the last round is written as it came.
        {"abcabcabx",
         {run(1, 'a', 2, 4, 3), run(2, 'b', 2, 5, 3), run(3, 'c', 2, 6, 3), plain(7, 'a'),
          plain(8, 'b'), plain(9, 'x')}},
        // The shortest repetition is taken first, and what follows may start a run of its own.
        {"aabab", {run(1, 'a', 2, 2), plain(3, 'b'), plain(4, 'a'), plain(5, 'b')}},
        {"aabbb", {run(1, 'a', 2, 2), run(3, 'b', 3, 5)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.letters);
        EXPECT_EQ(collapsed(c.letters), c.lines);
    }
}

TEST(TraceCollapse, ACycleLongerThanTheLongestLookedForIsWrittenLineByLine)
{
    const std::string cycle = "abcdefghi"; // nine operations
    ASSERT_GT(cycle.size(), TraceCollapser::MAX_CYCLE);
    const auto out = collapsed(cycle + cycle);
    ASSERT_EQ(out.size(), 18u);
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(out[static_cast<std::size_t>(i)],
                  plain(i + 1, cycle[static_cast<std::size_t>(i % 9)]));
}

TEST(TraceCollapse, LinesWaitForWhatFollowsAtMostTwoCyclesLong)
{
    std::vector<std::string> out;
    TraceCollapser c([&out](const std::string &line) { out.push_back(line); });
    // Lines that never repeat are held no longer than it takes to see two of the longest
    // cycle.
    for (std::uint64_t seq = 1; seq <= 100; ++seq)
        c.add({seq, 0, ",\"n\":" + std::to_string(seq)});
    EXPECT_EQ(out.size(), 100 - (2 * TraceCollapser::MAX_CYCLE - 1));
    c.finish();
    EXPECT_EQ(out.size(), 100u);
}

} // namespace
