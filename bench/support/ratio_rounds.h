// Rounds of a side-by-side measurement and the line that reports them: a ratio's minimum,
// median and maximum over the rounds of one run, with its aim beside it.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace benchsupport
{

struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};

inline Spread spread_of(std::vector<double> values)
{
    Spread s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    s.min = values.front();
    s.max = values.back();
    const std::size_t mid = values.size() / 2;
    s.median = values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
    return s;
}

// One line a figure, the same shape in every benchmark of the virtual board:
//   NAME: min 0.812, median 0.845, max 0.870 (aim: at least 0.8) met
// aim_text is the aim in words; met says whether the median reaches it.
inline void print_spread(const std::string &name, const Spread &s, const std::string &aim_text,
                         bool met)
{
    std::printf("%s: min %.3g, median %.3g, max %.3g (aim: %s) %s\n", name.c_str(), s.min, s.median,
                s.max, aim_text.c_str(), met ? "met" : "missed");
    std::fflush(stdout);
}

} // namespace benchsupport
