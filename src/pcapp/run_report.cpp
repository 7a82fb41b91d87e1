// Turns the boards' records into the summary lines and the JSON report.
#include "run_report.h"

#include "frame_checks.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace pcapp
{
namespace
{

// Works out the verdict of a run from its board records and words it for people and for the JSON
// report. run_exit_status reduces the records to one status by testing the gravest cause first,
// and the callers pass that status back in when they ask for the overall line or the report. Both
// of these take their frame rate from overall_fps and their wording from result_text, so they
// agree with each other. Nothing here changes the records or keeps state between calls. This first
// helper picks the outcomes that count as a failed board; an output error is left out because it
// has an exit status of its own.
bool board_failed(const BoardRecord &r)
{
    return r.outcome == BoardOutcome::protocol || r.outcome == BoardOutcome::timeout ||
           r.outcome == BoardOutcome::vanished;
}

// A board that sent no frame has had none of its checks run: nothing was judged.
std::string check_text(const char *name, bool on, uint64_t failed, bool ran)
{
    // Being switched off goes before not having run, so a disabled check leaves no trace in the
    // line even for a board without frames.
    if (!on)
        return "";
    if (!ran)
        return std::string(" ") + name + " not run";
    return std::string(" ") + name + (failed ? " FAILED(" + std::to_string(failed) + ")" : " ok");
}

// Whether the check ran is asked first: a board without frames has no failures either and would
// otherwise read as "passed".
const char *check_result(uint64_t failed, bool ran)
{
    return !ran ? "not run" : failed ? "failed" : "passed";
}

const char *result_text(int status, bool no_board)
{
    // An empty run shares its status with a failed board, so only the flag can tell the two apart
    // in words.
    if (no_board && status == EXIT_BOARD_FAILED)
        return "no board connected";
    switch (status) {
    case EXIT_PASSED:
        return "passed";
    case EXIT_CHECK_FAILED:
        return "a frame check failed";
    // Within a run this status comes from a board whose outcome is output, hence the wording about
    // saving.
    case EXIT_USAGE:
        return "frames could not be saved";
    default:
        return "a board failed";
    }
}

// Frames over the time during which at least one board was streaming (from its first
// capture request to its last frame): time spent waiting for boards to connect, or between
// one board's end and the next one's start, does not count.
double overall_fps(const std::vector<BoardRecord> &records, uint64_t &frames)
{
    using Clock = std::chrono::steady_clock;
    // The count is handed back through the reference, reset here so that the caller's old value
    // does not matter.
    frames = 0;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> spans;
    for (const auto &r : records) {
        if (r.frames == 0)
            continue;
        frames += r.frames;
        spans.emplace_back(r.first_request, r.last_frame);
    }
    // Sorted by start, so that spans which overlap become neighbours and one pass can merge them.
    std::sort(spans.begin(), spans.end());
    Clock::duration streaming{};
    for (size_t i = 0; i < spans.size();) {
        // Each round takes one stretch of streaming and leaves i at the first span beyond it.
        // Spans of 0-10, 5-12 and 20-25 s merge into 0-12 and 20-25, which is 17 s; 340 frames
        // then make 20 fps, not the fraction that the summed 22 s would give.
        auto [begin, end] = spans[i];
        // The larger end is kept because a span that starts later may end sooner: 2-4 inside 0-10
        // must not shorten the stretch.
        for (++i; i < spans.size() && spans[i].first <= end; ++i)
            end = std::max(end, spans[i].second);
        streaming += end - begin;
    }
    double s = std::chrono::duration<double>(streaming).count();
    // No spans, or only spans of no length, give 0 instead of a division by zero.
    return s > 0 ? static_cast<double>(frames) / s : 0.0;
}

// One board's entry of the report.
nlohmann::ordered_json board_json(const BoardRecord &r, const CheckSelection &checks)
{
    using json = nlohmann::ordered_json;
    auto lat = r.latency.summary();
    // The first frame that failed each check; every failed frame is in frame_results.
    json failures = json::array();
    const struct {
        const char *name;
        uint64_t first;
    } firsts[] = {
        {"black", r.first_black}, {"frozen", r.first_frozen}, {"contrast", r.first_contrast}};
    // A first frame of 0 stands for a check that never failed, so it adds no entry.
    for (const auto &f : firsts)
        if (f.first != 0)
            failures.push_back({{"frame", f.first},
                                {"kind", "check"},
                                {"check", f.name},
                                {"message", "frame " + std::to_string(f.first) + " failed the " +
                                                f.name + " check"}});
    // Such an entry has no frame number; its kind is the outcome's name, where a failed check has
    // the kind "check".
    if (r.outcome != BoardOutcome::completed)
        failures.push_back({{"kind", outcome_name(r.outcome)}, {"message", r.error}});
    const bool ran = r.frames > 0;
    json check_results = json::object();
    // A check that is switched off is missing from this object, whereas check_failures further
    // down lists all three counts regardless.
    if (checks.black)
        check_results["black"] = check_result(r.failed_black, ran);
    if (checks.frozen)
        check_results["frozen"] = check_result(r.failed_frozen, ran);
    if (checks.contrast)
        check_results["contrast"] = check_result(r.failed_contrast, ran);
    // Stays null when there are no latency samples, so that a reader does not take zeros for
    // measurements.
    json latency = nullptr;
    if (!lat.empty)
        latency = {{"min", lat.min}, {"median", lat.median}, {"p99", lat.p99}, {"max", lat.max}};
    return {
        {"board", r.board},
        {"peer", r.peer},
        {"folder", r.folder.empty() ? json(nullptr) : json(r.folder)},
        {"frames", r.frames},
        {"bytes", r.bytes},
        {"seconds", r.seconds()},
        {"fps", r.fps()},
        {"latency_ms", latency},
        {"outcome", outcome_name(r.outcome)},
        {"interrupted", r.interrupted},
        {"check_failures",
         {{"black", r.failed_black}, {"frozen", r.failed_frozen}, {"contrast", r.failed_contrast}}},
        {"check_results", check_results},
        // A board that sent no frame fails the run: it has not passed either.
        {"passed", r.outcome == BoardOutcome::completed && ran && r.checks_passed()},
        {"failures", failures}};
}

} // namespace

// These names appear in the summary line and also as "outcome" and "kind" in the JSON report, so
// changing one changes the report's format.
const char *outcome_name(BoardOutcome outcome)
{
    switch (outcome) {
    case BoardOutcome::completed:
        return "completed";
    case BoardOutcome::protocol:
        return "protocol";
    case BoardOutcome::timeout:
        return "timeout";
    case BoardOutcome::vanished:
        return "vanished";
    case BoardOutcome::output:
        return "output";
    }
    return "unknown";
}

int run_exit_status(const std::vector<BoardRecord> &records, unsigned boards_expected,
                    bool run_interrupted)
{
    // Tested before anything else, so a run interrupted before any board was recorded still fails.
    if (records.empty())
        return EXIT_BOARD_FAILED;
    // One interrupted board is enough to mark the whole run as interrupted. With 2 records of 3
    // expected, that excuses the missing board, and the verdict then rests on the 2 that were
    // served.
    bool interrupted = run_interrupted;
    for (const auto &r : records)
        interrupted = interrupted || r.interrupted;
    // Boards that never connected count as failed boards, unless the run was interrupted
    // on purpose after at least one board was served.
    if (records.size() < boards_expected && !interrupted)
        return EXIT_BOARD_FAILED;
    // Goes ahead of the output and check tests, so one board that timed out outweighs another that
    // merely failed a check.
    if (std::any_of(records.begin(), records.end(), board_failed))
        return EXIT_BOARD_FAILED;
    // A board that delivered no frame at all (stopped or interrupted before its first frame)
    // has shown nothing that could pass.
    if (std::any_of(records.begin(), records.end(), [](const BoardRecord &r) {
            // Limited to completed boards: one that stopped on an output error before its first
            // frame goes on to the next test and gives EXIT_USAGE instead.
            return r.outcome == BoardOutcome::completed && r.frames == 0;
        }))
        return EXIT_BOARD_FAILED;
    if (std::any_of(records.begin(), records.end(),
                    [](const BoardRecord &r) { return r.outcome == BoardOutcome::output; }))
        return EXIT_USAGE;
    // Reached only when no board failed and all output was written, so this status speaks of the
    // frames alone.
    if (std::any_of(records.begin(), records.end(),
                    [](const BoardRecord &r) { return !r.checks_passed(); }))
        return EXIT_CHECK_FAILED;
    return EXIT_PASSED;
}

// Joins two statuses into the graver one, in the same order of gravity that run_exit_status tests
// them. The explicit ranks keep the result independent of the numbers behind the constants. On a
// tie the first argument is kept, and a status not named here ranks with a pass.
int worse_exit_status(int status, int other)
{
    auto rank = [](int s) {
        switch (s) {
        case EXIT_BOARD_FAILED:
            return 3;
        case EXIT_USAGE:
            return 2;
        case EXIT_CHECK_FAILED:
            return 1;
        default:
            return 0;
        }
    };
    return rank(other) > rank(status) ? other : status;
}

std::string board_summary_line(const BoardRecord &r, const CheckSelection &checks)
{
    auto lat = r.latency.summary();
    char text[256];
    std::snprintf(text, sizeof text,
                  "board %u %s: %llu frames, %llu bytes, %.1f fps, latency ms min %.3f median "
                  "%.3f p99 %.3f max %.3f;",
                  r.board, r.peer.c_str(), static_cast<unsigned long long>(r.frames),
                  static_cast<unsigned long long>(r.bytes), r.fps(), lat.min, lat.median, lat.p99,
                  lat.max);
    std::string line = text;
    // Replaces the whole line, as rate and latency figures would mean nothing without samples; the
    // checks and the outcome are still added after it.
    if (lat.empty)
        line = "board " + std::to_string(r.board) + " " + r.peer + ": no frames;";
    if (!checks.black && !checks.frozen && !checks.contrast)
        line += " no checks";
    const bool ran = r.frames > 0;
    line += check_text("black", checks.black, r.failed_black, ran);
    line += check_text("frozen", checks.frozen, r.failed_frozen, ran);
    line += check_text("contrast", checks.contrast, r.failed_contrast, ran);
    // An error takes precedence, so "interrupted" is shown only for a board that otherwise
    // completed.
    if (r.outcome != BoardOutcome::completed)
        line += "; " + std::string(outcome_name(r.outcome)) + ": " + r.error;
    else if (r.interrupted)
        line += "; interrupted";
    return line;
}

std::string overall_summary_line(const std::vector<BoardRecord> &records, unsigned boards_expected,
                                 int exit_status, bool boards_a_ceiling)
{
    uint64_t frames = 0;
    // Also fills in frames, so it has to run before the line is put together.
    double fps = overall_fps(records, frames);
    char boards[64];
    // When the expected number is only an upper limit, "2 of 8 boards" would look like a
    // shortfall, so the count stands alone as "2 boards".
    if (boards_a_ceiling)
        std::snprintf(boards, sizeof boards, "%zu board%s", records.size(),
                      records.size() == 1 ? "" : "s");
    else
        std::snprintf(boards, sizeof boards, "%zu of %u boards", records.size(), boards_expected);
    char text[256];
    std::snprintf(text, sizeof text, "overall: %s, %llu frames, %.1f fps; %s (exit %d)", boards,
                  static_cast<unsigned long long>(frames), fps,
                  result_text(exit_status, records.empty()), exit_status);
    return text;
}

nlohmann::ordered_json run_report_json(const std::vector<BoardRecord> &records,
                                       const Options &options, int exit_status)
{
    using json = nlohmann::ordered_json;
    // Names only the checks that were switched on, which tells a reader why the others are missing
    // from each board's check_results.
    json checks = json::array();
    if (options.checks.black)
        checks.push_back("black");
    if (options.checks.frozen)
        checks.push_back("frozen");
    if (options.checks.contrast)
        checks.push_back("contrast");
    json sizes = json::array();
    for (auto s : options.sizes)
        sizes.push_back({{"width", s.width}, {"height", s.height}});

    // One entry per record, in the order given, including boards that failed or sent nothing.
    json boards = json::array();
    for (const auto &r : records)
        boards.push_back(board_json(r, options.checks));
    uint64_t frames = 0;
    double fps = overall_fps(records, frames);
    // ordered_json keeps members in the order written here, so the verdict comes first and the
    // long list of boards last. A null frames_per_size means that the run streamed without a set
    // count.
    return {{"result", result_text(exit_status, records.empty())},
            {"exit_status", exit_status},
            {"boards_expected", options.boards},
            {"boards_served", records.size()},
            {"frames", frames},
            {"fps", fps},
            {"sizes", sizes},
            {"frames_per_size", options.frames ? json(*options.frames) : json(nullptr)},
            {"checks", checks},
            {"thresholds",
             {{"black_level", options.thresholds.black_level},
              {"min_contrast", options.thresholds.min_contrast}}},
            {"boards", boards}};
}

} // namespace pcapp
