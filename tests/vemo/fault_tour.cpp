// The operator of the fault matrix's tours, and the checks every row's run must pass.
#include "fault_tour.h"

#include "case_name.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace vemotest
{
namespace
{

constexpr std::chrono::seconds PROMPT_WAIT{60};
const std::vector<std::string> CODEC_CHOICES{"1", "2", "3", "0"};
const std::string CODEC_ECHOES[] = {" Start Recording \n", " Start Playing \n",
                                    " Stop Rec/Play \n"};
// Any number acknowledges "Any Key To Ret:" and "Any to exit:".
const std::string ACKNOWLEDGE = "7";

bool ends_with(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

enum class Prompt {
    none,
    menu,
    acknowledge,
    camera_menu,
    viewer_start,
    pc_start,
    codec_menu,
    codec_choice
};

// The prompt the console ends with. Each is written right before the program reads, except
// the codec test's menu, which comes before the codec device is opened.
Prompt prompt_at_end(const std::string &out)
{
    if (ends_with(out, "Input Test Num:"))
        return Prompt::menu;
    if (ends_with(out, "Any Key To Ret:") || ends_with(out, "Any to exit:"))
        return Prompt::acknowledge;
    if (ends_with(out, CCM_MENU))
        return Prompt::camera_menu;
    if (ends_with(out, LCD_SCREEN))
        return Prompt::viewer_start;
    if (ends_with(out, START_PROMPT))
        return Prompt::pc_start;
    if (ends_with(out, CODEC_MENU))
        return Prompt::codec_menu;
    for (const auto &echo : CODEC_ECHOES)
        if (ends_with(out, echo))
            return Prompt::codec_choice;
    return Prompt::none;
}

std::string next_choice(const std::vector<std::string> &plan, size_t &step, const char *leave)
{
    return step < plan.size() ? plan[step++] : leave;
}

// Whether the codec test's nth open succeeded, once the board has traced it: after a failed
// open the test ends without reading a choice.
bool codec_opened(const std::string &trace_path, unsigned nth)
{
    const auto deadline = std::chrono::steady_clock::now() + PROMPT_WAIT;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(trace_path);
        std::string line;
        unsigned seen = 0;
        while (std::getline(in, line) && !in.eof()) { // a line without its end is still written
            auto e = Json::parse(line, nullptr, false);
            if (e.is_object() && e.value("dev", "") == "codec" && e.value("op", "") == "open" &&
                ++seen == nth)
                return e.value("ret", -1) == 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "the codec's open " << nth << " never reached the trace";
    return false;
}

// Each way an operation fails: as a row's name says it, and its part of the fault rule.
struct ModeSpelling {
    FaultMode mode;
    const char *name;
    const char *rule;
};
constexpr ModeSpelling MODES[] = {
    {FaultMode::always, "always", ""},
    {FaultMode::once, "once", ":times=1"},
    {FaultMode::after_two, "after two", ":after=2"},
};

Ending ending_in(const TourOperation &op, FaultMode mode)
{
    switch (mode) {
    case FaultMode::always:
        return op.always;
    case FaultMode::once:
        return op.once;
    case FaultMode::after_two:
        return op.after_two;
    }
    return Ending::quit;
}

// The trace records of the row's operation.
std::vector<Json> records_of(const testsupport::Trace &trace, const TourOperation &op)
{
    const std::string name = op.op;
    const bool plain = name == "open" || name == "close" || name == "read";
    return plain ? trace.of(op.dev, name) : trace.requests(op.dev, name);
}

void expect_fault_met(const testsupport::Trace &trace, const FaultRow &row)
{
    auto records = records_of(trace, row.operation);
    ASSERT_FALSE(records.empty()) << "the tour never made the operation";
    auto failed = [&](const Json &e) {
        return e.value("ret", 0) == -1 && e.value("errno", "") == row.error;
    };
    // Operations the rule lets through may still fail on their own (a key poll with no key).
    const size_t first = row.mode == FaultMode::after_two ? 2 : 0;
    const size_t end = row.mode == FaultMode::once ? 1 : records.size();
    for (size_t k = first; k < end && k < records.size(); ++k)
        EXPECT_TRUE(failed(records[k])) << "operation " << k + 1 << ": " << records[k].dump();
}

// Devices the program opened and has not closed (a failed close still closes).
int left_open(const testsupport::Trace &trace, const std::string &dev)
{
    int open = 0;
    for (const auto &e : trace.of(dev, "open"))
        open += e.value("ret", -1) == 0 ? 1 : 0;
    return open - static_cast<int>(trace.of(dev, "close").size());
}

} // namespace

std::string walk_tour(BackgroundBoard &board, const TourPlan &plan)
{
    size_t answered = 0; // the console's length when the last answer went in
    size_t menu_step = 0, camera_step = 0, codec_step = 0;
    unsigned codec_opens = 0;
    std::string out, answers;
    auto prompted = [&](const std::string &o) {
        out = o;
        return o.size() > answered && prompt_at_end(o) != Prompt::none;
    };
    while (board.wait_for_console(prompted, PROMPT_WAIT)) {
        answered = out.size();
        std::string answer;
        switch (prompt_at_end(out)) {
        case Prompt::menu:
            answer = next_choice(plan.menu, menu_step, "#");
            break;
        case Prompt::acknowledge:
            answer = ACKNOWLEDGE;
            break;
        case Prompt::camera_menu:
            answer = next_choice(plan.camera, camera_step, "0");
            break;
        case Prompt::viewer_start:
            answer = "1";
            break;
        case Prompt::pc_start:
            answer = plan.start_streams ? "1" : "0";
            break;
        case Prompt::codec_menu:
            codec_step = 0;
            if (!codec_opened(board.trace_path(), ++codec_opens))
                continue; // its message and the menu's acknowledgement come next
            answer = next_choice(CODEC_CHOICES, codec_step, "0");
            break;
        case Prompt::codec_choice:
            answer = next_choice(CODEC_CHOICES, codec_step, "0");
            break;
        case Prompt::none:
            continue;
        }
        board.type(answer + "\n");
        answers += answer + " ";
    }
    return answers;
}

void PrintTo(const FaultRow &row, std::ostream *os)
{
    *os << row.name;
}

std::vector<FaultRow> fault_rows(const std::vector<TourOperation> &operations)
{
    std::vector<FaultRow> rows;
    for (const auto &op : operations)
        for (const char *error : {"EIO", "EINVAL", "EBUSY", "EINTR", "EAGAIN"})
            for (const auto &[mode, mode_name, mode_rule] : MODES) {
                std::string rule =
                    std::string(op.dev) + ":" + op.op + ":errno=" + error + mode_rule;
                std::string name =
                    std::string(op.dev) + " " + op.op + " " + error + " " + mode_name;
                rows.push_back(
                    {testsupport::case_name(name), op, error, mode, rule, ending_in(op, mode)});
            }
    return rows;
}

void expect_clean_end(const BoardResult &run, const FaultRow &row, const std::string &board_timeout)
{
    EXPECT_FALSE(run.result.timed_out) << "the run outlived the test's own deadline";
    for (const char *report : {"AddressSanitizer", "LeakSanitizer", "runtime error"})
        EXPECT_EQ(run.result.err.find(report), std::string::npos) << run.result.err;

    switch (row.ending) {
    case Ending::quit:
        EXPECT_EQ(run.result.status, 0);
        EXPECT_TRUE(ends_with(run.result.out, QUIT)) << run.result.out;
        EXPECT_EQ(run.result.err, "");
        break;
    case Ending::no_panel:
        EXPECT_EQ(run.result.status, 255);
        EXPECT_TRUE(ends_with(run.result.out, "\nopen /dev/lcd error\n")) << run.result.out;
        EXPECT_EQ(run.result.out.find(MENU), std::string::npos) << "no menu without the panel";
        EXPECT_EQ(run.result.err, "");
        break;
    case Ending::bound:
        EXPECT_EQ(run.result.status, 124) << row.operation.why_bound;
        EXPECT_EQ(run.result.err, "vboard: --board-timeout: board time has reached " +
                                      board_timeout +
                                      " s; the program is stopped (exit status 124)\n");
        break;
    }
    // Stopped by the bound, the program still holds the panel, which the menu keeps for the
    // whole run, and nothing else.
    EXPECT_EQ(left_open(run.trace, "lcd"), row.ending == Ending::bound ? 1 : 0);
    EXPECT_EQ(left_open(run.trace, "cmos"), 0);
    EXPECT_EQ(left_open(run.trace, "codec"), 0);
    expect_fault_met(run.trace, row);
}

} // namespace vemotest
