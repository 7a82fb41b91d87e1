// The options of judging frames: which checks run, and their thresholds.
#include "base/item_list.h"
#include "base/real_number.h"
#include "option_areas.h"

#include <CLI/CLI.hpp>

namespace pcapp
{

// Turns the list into one flag per check, and the first unknown item fails the whole list. A
// repeated name just sets its flag again.
Result<CheckSelection> parse_checks(const std::string &text)
{
    CheckSelection checks{false, false, false};
    // Only the whole text counts as none; as an item among others, as in "black,none", it reaches
    // the error below.
    if (text == "none")
        return checks;
    for (std::string_view item : tobrin::base::split_items(text)) {
        if (item == "black")
            checks.black = true;
        else if (item == "frozen")
            checks.frozen = true;
        else if (item == "contrast")
            checks.contrast = true;
        else
            return option_error(
                "--checks",
                in_quotes(item) + " is not a check (black, frozen, contrast, or none alone)", text);
    }
    return checks;
}

void add_check_options(CLI::App &app, CheckTexts &t)
{
    add_area_options(
        app, {{"--checks", "LIST", &t.checks, "black,frozen,contrast (any of them) or none"},
              {"--black-level", "N", &t.black_level,
               "a frame with no pixel above this value (0 to 254) is black"},
              {"--min-contrast", "X", &t.min_contrast,
               "least standard deviation of the pixel values of a frame (0 to 128)"}});
}

// Checks the texts in order and returns at the first bad one, so thresholds set before it stay
// changed in o.
Result<void> apply_checks(const CheckTexts &t, Options &o)
{
    if (auto selection = parse_checks(t.checks).into(o.checks); !selection)
        return selection;
    // judge_frame calls a frame black when its max is at or below this level, so 255 would match
    // every frame.
    auto black = tobrin::base::parse_unsigned(t.black_level, 254);
    if (!black)
        return option_error("--black-level", "not a number from 0 to 254", t.black_level);
    o.thresholds.black_level = static_cast<unsigned>(*black);
    auto contrast = tobrin::base::parse_decimal(t.min_contrast);
    // Byte values deviate by at most 127.5 (half 0, half 255), so 128 fails every frame, while 0
    // fails none because judge_frame compares with a strict less-than.
    if (!contrast || *contrast > 128)
        return option_error("--min-contrast", "not a plain decimal from 0 to 128", t.min_contrast);
    o.thresholds.min_contrast = *contrast;
    return {};
}

} // namespace pcapp
