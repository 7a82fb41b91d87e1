// The steps of a scenario on a real board. Time is wall time: `wait` sleeps, `within` bounds
// are wall seconds. The console is the board's, read through its shell; the program's exit
// status is the shell's. Panel, codec, camera and request expectations are not observable
// here; the person at the bench answers for them with --operator.
#include "target_run.h"

#include "base/replacement_file.h"
#include "bench_operator.h"
#include "board_shell.h"
#include "expectations.h"
#include "mirror_watch.h"
#include "pc_app.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <thread>

namespace vboard::scenario
{

namespace
{

using Clock = std::chrono::steady_clock;
// Upper bound, in bytes, on how much console text a failed test carries in its result. run_test
// keeps the end of the text, where the failure shows: of 5000 bytes, the last 2000.
constexpr std::size_t CONSOLE_TAIL = 2000;

// The signal that asks the run to end (SIGINT, SIGTERM, SIGHUP, SIGQUIT), 0 while none came.
volatile std::sig_atomic_t stop_signal = 0;

// Runs in signal context, so it does no more than store the number in a sig_atomic_t. The run
// notices it when run_must_end next polls.
extern "C" void note_stop_signal(int sig)
{
    // The first signal wins: SIGINT followed by SIGTERM is still reported as SIGINT.
    if (stop_signal == 0)
        stop_signal = sig;
}

// While a run on a real board lasts, a signal that would end vboard ends the run instead: the
// console's program is ended, the reports are written. Without SA_RESTART, so that the
// operator's pending answer is given up at once.
class StopSignals
{
  public:
    StopSignals()
    {
        // Clears a signal left over from an earlier run in the same process, which would otherwise
        // end this one at its first check.
        stop_signal = 0;
        struct sigaction a {
        };
        a.sa_handler = note_stop_signal;
        sigemptyset(&a.sa_mask);
        // The old action is saved before anything is replaced, for ignored signals too, because
        // the destructor restores every entry of old_.
        for (std::size_t k = 0; k < std::size(SIGNALS); ++k) {
            ::sigaction(SIGNALS[k], nullptr, &old_[k]);
            // A signal the caller ignores (a background job's SIGINT) stays ignored.
            if (old_[k].sa_handler != SIG_IGN)
                ::sigaction(SIGNALS[k], &a, nullptr);
        }
    }
    ~StopSignals()
    {
        for (std::size_t k = 0; k < std::size(SIGNALS); ++k)
            ::sigaction(SIGNALS[k], &old_[k], nullptr);
    }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

  private:
    // old_ is indexed in parallel with this list and takes its size from it, so a signal added
    // here is saved and restored as well.
    static constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction old_[std::size(SIGNALS)]{};
};

// Observable on every target: the console, the PC App's verdict, the program's end.
bool observable_everywhere(ExpectKind kind)
{
    return kind == ExpectKind::console || kind == ExpectKind::pc || kind == ExpectKind::exit_status;
}

// Observable from the board's mirror (--mirror): its panel, its requests, its frames.
bool observable_by_mirror(ExpectKind kind)
{
    switch (kind) {
    case ExpectKind::leds:
    case ExpectKind::digits:
    case ExpectKind::dip:
    case ExpectKind::lcd_blank:
    case ExpectKind::lcd_png:
    case ExpectKind::request:
    case ExpectKind::requests:
    case ExpectKind::frames_read:
        return true;
    default:
        return false;
    }
}

// The board's state as its mirror shows it.
BoardState state_of(const panel_web::FrontPanelState &panel)
{
    BoardState s;
    s.leds = panel.leds;
    s.dip = panel.dip;
    // The mirror marks an unlit digit with a negative number. It has to become DIGIT_BLANK before
    // the cast, since -1 as a uint8_t would turn into 255.
    for (std::size_t i = 0; i < s.digits.size(); ++i)
        s.digits[i] =
            panel.digits[i] < 0 ? Panel::DIGIT_BLANK : static_cast<std::uint8_t>(panel.digits[i]);
    s.lcd = panel.lcd;
    s.frames_read = panel.camera.frames;
    return s;
}

// Starts with a space because it is appended straight to a message. index counts from 1, as in the
// reports.
std::string at_step(std::size_t index, int line)
{
    return " (step " + std::to_string(index) + ", line " + std::to_string(line) + ")";
}

// Quotes console text for a message through JSON, so that line breaks and control characters show
// as escapes and the message stays on one line.
std::string json_quoted(const std::string &s)
{
    return nlohmann::json(s).dump();
}

std::string request_names(const Expectation &e)
{
    std::string names;
    for (const auto &r : e.requests)
        names += (names.empty() ? "" : ", then ") + r.text;
    return names;
}

std::string number_text(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

class TargetRun
{
  public:
    // Holds plan and on_test by reference, so both must outlive the object. The operator is asked
    // on the process's own standard input and output.
    TargetRun(const RunPlan &plan, const TestListener &on_test)
        : plan_(plan), on_test_(on_test), operator_(stdin, stdout)
    {
    }

    RunReport run();

  private:
    // Why run_until returned: the condition held, the step's own seconds passed, the program
    // ended, the board reset, the console failed, or the whole run must end. The callers decide
    // which of these count as passed, failed or error.
    enum class Stop { done, bound, ended, reset, closed, timeout };

    bool start_mirror();
    bool start_pc();
    void watch_pc();
    void stop_pc();
    std::optional<std::string> pc_failure();
    bool start_board();
    void run_test(const Test &test, TestResult &r);
    StepResult run_step(const Step &step, std::size_t index, bool recover);
    template <class Done> Stop run_until(Done done, double seconds);
    void do_expect_console(const Step &step, StepResult &r);
    void do_expect(const Step &step, StepResult &r);
    Measurement ask_operator(const Expectation &e);
    void do_operator_step(const Step &step, StepResult &r);
    void do_wait(const Step &step, StepResult &r);
    void settle();
    std::string stop_reason(Stop stop, double seconds) const;
    // The scenario's time limit has passed, or a signal asked the run to end.
    bool run_must_end()
    {
        // Latches the cause, so later calls give the same answer. The signal is looked at before
        // the clock, and the clock only while no signal is recorded, so a run stopped by a signal
        // is not also marked as timed out if the limit passes during its clean-up.
        if (report_.stopped_by == 0 && stop_signal != 0)
            report_.stopped_by = stop_signal;
        if (report_.stopped_by == 0 && !report_.timed_out && Clock::now() >= deadline_)
            report_.timed_out = true;
        return report_.timed_out || report_.stopped_by != 0;
    }
    void finish();

    const RunPlan &plan_;
    const TestListener &on_test_;
    target::BenchOperator operator_;
    RunReport report_;
    Clock::time_point start_, deadline_;
    std::unique_ptr<target::BoardShell> shell_;
    std::unique_ptr<PcApp> pc_;
    // Numbers the PC App folders from 1. It is raised before each preparation, so a run that
    // failed to start keeps its number.
    int pc_runs_ = 0;
    // A PC App's run that has ended: its result, its own reason, its files.
    struct PcVerdict {
        std::string result;
        std::string reason;
        std::vector<std::string> files;
    };
    // The last ended run's verdict. It stays here after a check has used it; pc_verdict_fresh_
    // tells whether it may still be judged.
    std::optional<PcVerdict> pc_verdict_;
    // Set by watch_pc when a run ends, cleared by do_expect once a pc check has judged it. Without
    // it a second pc check would be answered by the first one's verdict.
    bool pc_verdict_fresh_ = false;
    // Kept apart from report_.error so that a later pc check can give it as the reason when no PC
    // App is running.
    std::string pc_start_error_;
    // Both count from 0 and are read by watch_pc to decide whether a later check needs another PC
    // App run. They must be current before a step runs, because the PC App can end in the middle
    // of one.
    std::size_t test_at_ = 0, step_at_ = 0; // the test and the step under way
    // Where the next expect_console starts to search. It moves only on a match, to just behind the
    // matched text, so successive checks must find their texts in order and one piece of output
    // cannot satisfy two of them.
    std::size_t console_cursor_ = 0;
    // Console sizes at the start of the previous and the current step. An expect step looks at
    // everything from the previous step's start: if a send began at 100 and the expect at 180, it
    // reads from 100 and so sees the answer to the send.
    std::size_t previous_step_console_ = 0, step_console_ = 0;
    std::unique_ptr<mirror::MirrorWatch> mirror_;
    std::size_t previous_step_mirror_ = 0, step_mirror_ = 0; // the mirror's trace lines
    // Set when a question is put to the operator, whatever the answer; run_test clears it for each
    // test and copies it into the result.
    bool decided_by_operator_ = false;
    std::string reset_in_; // the test during which the board reset
};

// Starts the parts, passes each test to run_test or gives the reason it is not run, then finishes.
// Every test gets a result and reaches the listener, even when nothing could start.
RunReport TargetRun::run()
{
    // Declared first so that it is destroyed last: the handlers cover the start of the board and
    // finish(), and the caller's own are back when run() returns.
    StopSignals signals;
    start_ = Clock::now();
    // The limit counts from before the mirror, the PC App and the board start, so slow starting
    // uses up part of the scenario's time.
    deadline_ = start_ + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(plan_.scenario.timeout));
    report_.scenario = plan_.scenario.path;
    report_.program = {plan_.target.shell.start};
    report_.board = plan_.board_options;
    report_.target = plan_.target.name;
    if (plan_.scenario.has_pc)
        report_.pc = plan_.scenario.pc;
    report_.started = utc_now();
    report_.timeout = plan_.scenario.timeout;
    if (plan_.keep_files) {
        report_.artefacts.folder = plan_.folder;
        report_.artefacts.console = plan_.folder + "/console.log";
    }
    // The order matters: the mirror and the PC App are up before the board's program can try to
    // reach them. The chain stops at the first failure, which has left its message in
    // report_.error; finish() still ends whatever did start.
    bool ready = start_mirror() && (!plan_.scenario.has_pc || start_pc()) && start_board();
    bool first = true;
    for (test_at_ = 0; test_at_ < plan_.scenario.tests.size(); ++test_at_) {
        const Test &test = plan_.scenario.tests[test_at_];
        TestResult r;
        r.name = test.name;
        r.line = test.line;
        if (!ready) {
            // Reported as every test is: the first in error with the reason, the rest not run.
            r.verdict = first ? Verdict::error : Verdict::skipped;
            r.failure = first ? report_.error : "";
            r.reason = first ? "" : "not run: " + report_.error;
        } else if (!reset_in_.empty()) {
            // From here down the first matching reason wins. A reset comes first because it ends
            // the program for all later tests, even if a signal or the time limit followed.
            r.reason = "not run: the board reset during the test \"" + reset_in_ + "\"";
        } else if (report_.stopped_by != 0) {
            r.reason = "not run: vboard test was stopped by " + signal_name(report_.stopped_by);
        } else if (report_.timed_out) {
            r.reason = "not run: the scenario's time limit passed";
        } else if (auto why = unobservable_on_target(
                       test, plan_.target.name, plan_.target.operator_mode, mirror_ != nullptr);
                   !why.empty()) {
            r.reason = why;
        } else {
            run_test(test, r);
        }
        first = false;
        report_.tests.push_back(r);
        if (on_test_)
            on_test_(r);
    }
    finish();
    return report_;
}

// The board's mirror, listened for before the board's program starts; its trace is kept
// with the run's files.
bool TargetRun::start_mirror()
{
    if (!plan_.target.mirror)
        return true;
    // The trace goes to the run's folder. No mirror configured is a success with mirror_ left
    // null, which the other methods read as "nothing is mirrored".
    auto watch = mirror::MirrorWatch::start(*plan_.target.mirror, plan_.target.mirror_text,
                                            plan_.folder + "/mirror.jsonl");
    if (!watch) {
        report_.error = watch.message();
        return false;
    }
    mirror_ = std::move(watch).value();
    return true;
}

// As on the virtual board: a folder for each PC App run, its messages kept also when it did
// not start.
bool TargetRun::start_pc()
{
    auto files =
        prepare_pc_run(plan_.folder, ++pc_runs_, plan_.pc_args, plan_.scenario, plan_.keep_files);
    if (!files) {
        report_.error = files.message();
        return false;
    }
    const std::string folder = files->folder;
    const std::vector<std::string> &args = files->args;
    auto started = PcApp::start(plan_.pcapp, args, folder);
    // Recorded before the start is checked, so that the folder of a PC App that failed to start is
    // still listed in the report.
    if (plan_.keep_files)
        report_.artefacts.pc_runs.push_back(folder);
    if (auto r = std::move(started).into(pc_); !r) {
        report_.error = plan_.scenario.path + ":" + std::to_string(plan_.scenario.pc_line) +
                        ": [pc]: " + r.message();
        pc_start_error_ = r.message();
        return false;
    }
    return true;
}

// A PC App that has ended leaves its verdict; another starts when a later pc check wants a
// run of its own.
void TargetRun::watch_pc()
{
    // Does nothing while the PC App runs or when there is none, so the waiting loops can call it
    // on every pass.
    if (!pc_ || !pc_->ended())
        return;
    // Everything needed is copied out first, because pc_ is released below. Files are named only
    // when the run's files are kept.
    pc_verdict_ = PcVerdict{pc_->verdict().value_or(""), pc_->reason(),
                            plan_.keep_files ? pc_->files() : std::vector<std::string>{}};
    pc_verdict_fresh_ = true;
    pc_.reset();
    // A failed restart does not end the run: pc_ stays null, and the check that wanted the run
    // fails with the start error as its reason.
    if (another_pc_run_wanted(plan_.scenario, test_at_, step_at_))
        (void)start_pc();
}

// A PC App still waiting at the end: stopped; a run that no board reached leaves nothing.
void TargetRun::stop_pc()
{
    pc_->stop();
    // Only a run that was never reached is removed, from the report's list and from the disk. A
    // failed removal is ignored, since the results do not depend on it.
    if (pc_->verdict() != "no board connected")
        return;
    std::erase(report_.artefacts.pc_runs, pc_->folder());
    std::error_code ec;
    std::filesystem::remove_all(pc_->folder(), ec);
}

// The PC App's last run, when it did not pass and no check has taken it yet, in pcapp's words.
std::optional<std::string> TargetRun::pc_failure()
{
    // A console text that is missing because the PC stream broke can be noticed before the PC App
    // has exited, so its verdict gets up to two seconds to arrive. The wait is cut short when the
    // run must end.
    auto until = Clock::now() + std::chrono::seconds(2);
    watch_pc();
    while (!pc_verdict_fresh_ && pc_ && Clock::now() < until && !run_must_end()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        watch_pc();
    }
    // Leaves the verdict fresh: it is only quoted here, not used up by a check.
    if (!pc_verdict_fresh_ || !pc_verdict_ || pc_verdict_->result == "passed")
        return std::nullopt;
    return pc_verdict_->result +
           (pc_verdict_->reason.empty() ? "" : " (" + pc_verdict_->reason + ")");
}

bool TargetRun::start_board()
{
    // The link is opened first and then handed over to the shell, which owns the console from
    // there on. Errors of both carry the target's name.
    auto link = target::ConsoleLink::open(plan_.target.spec);
    if (!link) {
        report_.error = plan_.target.name + ": " + link.message();
        return false;
    }
    auto shell = target::BoardShell::start(std::move(*link), plan_.target.shell,
                                           plan_.folder + "/console.log");
    if (!shell) {
        report_.error = plan_.target.name + ": " + shell.message();
        return false;
    }
    shell_ = std::move(*shell);
    return true;
}

void TargetRun::finish()
{
    // The shell ends first, then a PC App still running is stopped, so that the PC App can see the
    // board's side close. Either may be missing after a failed start.
    if (shell_)
        report_.program_exit_status = shell_->finish();
    if (pc_)
        stop_pc();
    report_.wall_seconds = std::chrono::duration<double>(Clock::now() - start_).count();
}

// Runs until done() holds, the wall seconds pass, or the board stops answering.
template <class Done> TargetRun::Stop TargetRun::run_until(Done done, double seconds)
{
    auto end = Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (true) {
        // Checked before everything else, so a condition that already holds wins over a reset or a
        // passed bound, and is tested once even with 0 seconds.
        if (done())
            return Stop::done;
        if (shell_->reset())
            return Stop::reset;
        // The second done() is needed: the program's last output and its exit status can both
        // arrive after the check above. Without it, text printed just before the end would be
        // reported as not seen.
        if (shell_->exit_status())
            return done() ? Stop::done : Stop::ended;
        if (!shell_->failure().empty())
            return done() ? Stop::done : Stop::closed;
        watch_pc();
        if (run_must_end())
            return Stop::timeout;
        // Comes after run_must_end, so when both limits have passed the caller hears of the
        // scenario's, which is an error rather than a failed check.
        if (Clock::now() >= end)
            return Stop::bound;
        // A bounded wait, so a silent console still lets the loop come round to poll the PC App,
        // the signals and the clocks.
        shell_->wait_for_console(shell_->console_size(), 20);
    }
}

// seconds is used only for the step's own bound. Stop::ended requires that the shell has an exit
// status, as run_until guarantees.
std::string TargetRun::stop_reason(Stop stop, double seconds) const
{
    switch (stop) {
    case Stop::ended:
        return "the program ended with status " + std::to_string(shell_->exit_status().value());
    case Stop::reset:
        return "the board reset: its boot text " + json_quoted(plan_.target.shell.boot_text) +
               " showed on the console";
    case Stop::closed:
        return shell_->failure();
    case Stop::timeout:
        if (report_.stopped_by != 0)
            return "vboard test was stopped by " + signal_name(report_.stopped_by);
        return "the scenario's time limit of " + number_text(plan_.scenario.timeout) + " s passed";
    default:
        return number_text(seconds) + " s passed";
    }
}

// Lets the console come to rest: what the program writes in answer to the previous step.
void TargetRun::settle()
{
    // Returns after the first wait in which the console did not grow. The 20 rounds keep a program
    // that prints without pause from holding the step forever.
    for (int i = 0; i < 20; ++i) {
        std::size_t size = shell_->console_size();
        shell_->wait_for_console(size, 100);
        if (shell_->console_size() == size)
            return;
    }
}

void TargetRun::do_expect_console(const Step &step, StepResult &r)
{
    double within = step.within.value_or(DEFAULT_WITHIN);
    auto t0 = Clock::now();
    std::size_t found_end = 0;
    auto found = [&] {
        const auto span = shell_->console_from(console_cursor_);
        auto at = span.text.find(step.text);
        if (at == std::string::npos)
            return false;
        // An absolute console position, counted from where the span really begins. With "ab OK cd
        // OK" and the text "OK", the first check ends at 0 + 3 + 2 = 5; the next searches from 5,
        // finds it at offset 4 and ends at 5 + 4 + 2 = 11.
        found_end = span.from + at + step.text.size();
        return true;
    };
    Stop stop = run_until(found, within);
    Measurement m;
    m.name = "expect_console";
    m.expected = step.text;
    m.limits = {{"within", within}};
    m.actual = std::chrono::duration<double>(Clock::now() - t0).count();
    m.passed = stop == Stop::done;
    if (m.passed) {
        console_cursor_ = found_end;
    } else {
        // The cursor has not moved, so this is the text that was searched. Only its last 120 bytes
        // are quoted, with "..." in front when something was cut.
        std::string tail = shell_->console_from(console_cursor_).text;
        if (tail.size() > 120)
            tail = "..." + tail.substr(tail.size() - 120);
        m.actual = tail;
        m.message = "expect_console: " + json_quoted(step.text) + " not seen (" +
                    stop_reason(stop, within) + "); the console since then: " + json_quoted(tail);
        // A PC stream that broke off: pcapp says why.
        if (auto pc = plan_.scenario.has_pc ? pc_failure() : std::nullopt) {
            m.message += "; the PC App: " + *pc;
            r.attachments.insert(r.attachments.end(), pc_verdict_->files.begin(),
                                 pc_verdict_->files.end());
        }
        // Text that did not come in time, or before the program ended, is a failed check. A reset,
        // a lost console or the end of the whole run says nothing about the program's answer, so
        // those are errors.
        bool error = stop == Stop::timeout || stop == Stop::reset || stop == Stop::closed;
        r.outcome = error ? Outcome::error : Outcome::failed;
        r.message = m.message;
    }
    r.measurements.push_back(m);
}

Measurement TargetRun::ask_operator(const Expectation &e)
{
    Measurement m;
    m.name = expect_key(e.kind);
    m.expected = operator_question(e);
    decided_by_operator_ = true;
    auto yes = operator_.ask_yes_no(operator_question(e));
    // Three cases: yes, no, or no answer at all, which is recorded as null and does not pass.
    m.actual = yes ? nlohmann::json(*yes ? "yes" : "no") : nlohmann::json();
    m.passed = yes && *yes;
    if (!yes)
        m.message = std::string(expect_key(e.kind)) + ": " + yes.message();
    else if (!*yes)
        m.message = std::string(expect_key(e.kind)) + ": the operator answered no to " +
                    json_quoted(operator_question(e));
    return m;
}

void TargetRun::do_expect(const Step &step, StepResult &r)
{
    double within = step.within.value_or(DEFAULT_WITHIN);
    bool needs_end = false, needs_pc = false;
    for (const auto &e : step.expectations) {
        needs_end = needs_end || e.kind == ExpectKind::exit_status;
        needs_pc = needs_pc || e.kind == ExpectKind::pc;
    }
    // The result is not needed: whether the program ended in time shows in the exit status read
    // below, and check_expectation judges it.
    if (needs_end)
        (void)run_until([&] { return shell_->exit_status().has_value(); }, within);
    settle();
    if (needs_pc) {
        // The PC App gets a bound of its own, counted from here. With within at 5 s, a step that
        // checks both exit status and pc may wait 5 s for the one, settle, and then up to 5 s for
        // the other.
        auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(within));
        watch_pc();
        while (!pc_verdict_fresh_ && pc_ && Clock::now() < until && !run_must_end()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            watch_pc();
        }
    }
    Observation o;
    o.console = shell_->console_from(previous_step_console_).text;
    // Only a verdict no earlier check has taken is shown to the expectations. With none and no PC
    // App running, the reason is why it did not start, if that is known.
    if (pc_verdict_fresh_) {
        o.pc = pc_verdict_->result;
        o.pc_reason = pc_verdict_->reason;
    } else if (!pc_) {
        o.pc_reason = pc_start_error_;
    }
    o.pc_state = pc_ ? "running" : "not started";
    o.exit_status = shell_->exit_status();
    if (mirror_) {
        o.state = state_of(mirror_->state());
        const auto &lines = mirror_->lines();
        // Only the trace lines since the previous step began, the same window as for the console,
        // so a request that answered an earlier step does not count again.
        o.trace.assign(lines.begin() + static_cast<std::ptrdiff_t>(previous_step_mirror_),
                       lines.end());
    }
    for (const auto &e : step.expectations) {
        // What neither the console side nor a connected mirror can show goes to the person at the
        // bench.
        const bool seen =
            observable_everywhere(e.kind) || (mirror_ && observable_by_mirror(e.kind));
        Measurement m = seen ? check_expectation(e, o) : ask_operator(e);
        // The first failure gives the step its outcome and message; the remaining expectations are
        // still checked and measured, so the report shows all of them.
        if (!m.passed && r.outcome == Outcome::passed) {
            r.outcome = Outcome::failed;
            r.message = m.message;
        }
        r.measurements.push_back(std::move(m));
    }
    if (needs_pc && pc_verdict_fresh_ && r.outcome != Outcome::passed)
        r.attachments.insert(r.attachments.end(), pc_verdict_->files.begin(),
                             pc_verdict_->files.end());
    // The verdict is used up whether the check passed or not, so the next pc check needs another
    // run. It is cleared only here, after the attachments have been taken.
    if (needs_pc)
        pc_verdict_fresh_ = false;
}

void TargetRun::do_wait(const Step &step, StepResult &r)
{
    auto t0 = Clock::now();
    Stop stop = run_until([] { return false; }, step.seconds);
    Measurement m;
    m.name = "wait";
    m.expected = step.seconds;
    m.actual = std::chrono::duration<double>(Clock::now() - t0).count();
    // The condition above never holds, so the wait ends by its bound or by an event. A program
    // that has ended cuts the wait short and still passes; a reset, a lost console or the end of
    // the run is an error.
    m.passed = stop == Stop::bound || stop == Stop::ended;
    if (!m.passed) {
        r.outcome = Outcome::error;
        r.message = "wait: " + stop_reason(stop, step.seconds);
    }
    r.measurements.push_back(m);
}

// A key or the switches: the person at the bench does it, or nobody can.
void TargetRun::do_operator_step(const Step &step, StepResult &r)
{
    // unobservable_on_target already turns away tests with such steps of their own when there is
    // no operator, so it is a recover step that gets here.
    if (!plan_.target.operator_mode) {
        r.outcome = Outcome::error;
        r.message = std::string(step_key(step.kind)) + ": not possible on " + plan_.target.name +
                    " without --operator";
        return;
    }
    std::string request = step.kind == StepKind::press ? target::press_request(step.value)
                                                       : target::dip_request(step.value);
    auto done = operator_.ask_to_do(request);
    Measurement m;
    m.name = step_key(step.kind);
    m.expected = request;
    m.actual = done ? nlohmann::json("done") : nlohmann::json();
    m.passed = done.ok();
    // An action that was not carried out is an error, not a failure: the program was never put to
    // the test.
    if (!done) {
        m.message = std::string(step_key(step.kind)) + ": " + done.message();
        r.outcome = Outcome::error;
        r.message = m.message;
    }
    r.measurements.push_back(m);
}

StepResult TargetRun::run_step(const Step &step, std::size_t index, bool recover)
{
    auto t0 = Clock::now();
    StepResult r;
    r.index = index;
    r.line = step.line;
    r.kind = step_key(step.kind);
    r.summary = summary_of(step);
    r.recover = recover;
    // The windows move on before anything else happens in the step, and for every kind of step, so
    // that an expect always looks back exactly one step.
    previous_step_console_ = step_console_;
    step_console_ = shell_->console_size();
    if (mirror_) {
        previous_step_mirror_ = step_mirror_;
        step_mirror_ = mirror_->lines().size();
    }
    // Checked before the step acts, so nothing more is sent to the board, and nobody is asked for
    // anything, once the run must end.
    if (run_must_end()) {
        r.outcome = Outcome::error;
        r.message = stop_reason(Stop::timeout, 0);
        return r;
    }
    switch (step.kind) {
    case StepKind::send:
        // Once the program has ended the line would reach the board's shell instead, which could
        // run it as a command.
        if (auto status = shell_->exit_status()) {
            r.outcome = Outcome::error;
            r.message = "send: the program has ended (status " + std::to_string(*status) +
                        "); nothing reads " + json_quoted(step.text);
        } else if (auto sent = shell_->send_line(step.text); !sent) {
            r.outcome = Outcome::error;
            r.message = "send: " + sent.message();
        }
        break;
    case StepKind::press:
    case StepKind::dip:
        do_operator_step(step, r);
        break;
    case StepKind::wait:
        do_wait(step, r);
        break;
    case StepKind::expect_console:
        do_expect_console(step, r);
        break;
    case StepKind::expect:
        do_expect(step, r);
        break;
    }
    // A reset can also surface as an ordinary failed expectation. It then becomes an error,
    // because the program did not get to answer.
    if (r.outcome != Outcome::passed && shell_->reset())
        r.outcome = Outcome::error;
    // There is no simulated clock here, so the board time is the wall time since the run began.
    r.board_time = std::chrono::duration<double>(Clock::now() - start_).count();
    r.wall_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return r;
}

void TargetRun::run_test(const Test &test, TestResult &r)
{
    auto t0 = Clock::now();
    decided_by_operator_ = false;
    r.board_start = std::chrono::duration<double>(t0 - start_).count();
    bool failed = false;
    std::size_t index = 0;
    for (const auto &step : test.steps) {
        // Set before index is raised: for the third step step_at_ is 2, while run_step and the
        // report get 3.
        step_at_ = index;
        StepResult s = run_step(step, ++index, false);
        r.steps.push_back(s);
        if (s.outcome != Outcome::passed) {
            failed = true;
            r.verdict = s.outcome == Outcome::error ? Verdict::error : Verdict::failed;
            r.failure = "step " + std::to_string(s.index) + " (line " + std::to_string(s.line) +
                        "): " + s.message;
            break;
        }
    }
    if (failed) {
        std::string console = shell_->console_from(0).text;
        r.console_tail =
            console.size() > CONSOLE_TAIL ? console.substr(console.size() - CONSOLE_TAIL) : console;
        // Keeps the remaining tests from running, since the program under test is gone; the
        // recover loop below checks the shell itself for the same reason.
        if (shell_->reset())
            reset_in_ = test.name;
        index = 0;
        // Recover steps run only after a failure, are numbered from 1 again and stop at the first
        // that does not pass. Their outcome is reported but leaves the test's verdict as it was.
        for (const auto &step : test.recover) {
            if (run_must_end() || shell_->reset())
                break;
            StepResult s = run_step(step, ++index, true);
            r.steps.push_back(s);
            if (s.outcome != Outcome::passed)
                break;
        }
    } else {
        r.verdict = Verdict::passed;
    }
    r.decided_by_operator = decided_by_operator_;
    if (plan_.keep_files)
        r.attachments.push_back(plan_.folder + "/console.log");
    r.board_end = std::chrono::duration<double>(Clock::now() - start_).count();
    r.wall_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
}

} // namespace

// Decides before a test starts whether it can be carried out, so that no half of it runs on the
// board. An empty result means it can; with an operator that is the case for every test.
std::string unobservable_on_target(const Test &test, const std::string &target, bool operator_mode,
                                   bool mirror)
{
    if (operator_mode)
        return {};
    std::size_t index = 0;
    for (const auto &step : test.steps) {
        ++index;
        std::string keys;
        for (const auto &e : step.expectations)
            if (!observable_everywhere(e.kind) && !(mirror && observable_by_mirror(e.kind)))
                keys += (keys.empty() ? "" : ", ") + std::string(expect_key(e.kind));
        if (!keys.empty())
            return "not observable on " + target + ": " + keys + at_step(index, step.line);
    }
    // A second pass, so an expectation that cannot be observed is reported ahead of a key press
    // even when the press comes earlier: with a press in step 1 and such an expectation in step 3,
    // the reason names step 3.
    index = 0;
    for (const auto &step : test.steps) {
        ++index;
        if (step.kind == StepKind::press || step.kind == StepKind::dip)
            return "not possible on " + target + " without --operator: " + step_key(step.kind) +
                   at_step(index, step.line);
    }
    return {};
}

// The wording is used for the prompt, and also as the expected value in the measurement and in the
// message when the answer is no.
std::string operator_question(const Expectation &e)
{
    const auto byte = static_cast<std::uint8_t>(e.number);
    switch (e.kind) {
    case ExpectKind::leds:
        return target::leds_question(byte);
    case ExpectKind::digits:
        return "Do the digits show " + e.text + "? [y/n]";
    case ExpectKind::dip:
        return "Are the DIP switches at " + hex_byte(byte) + " (on: " + target::bits_on(byte) +
               ")? [y/n]";
    case ExpectKind::lcd_blank:
        return e.flag ? "Is the LCD blank? [y/n]" : "Is something drawn on the LCD? [y/n]";
    case ExpectKind::lcd_png:
        return "Does the LCD show the picture " + e.text + "? [y/n]";
    case ExpectKind::codec_recorded_seconds:
        return "Did the codec record for at least " + number_text(e.number) + " s? [y/n]";
    case ExpectKind::codec_played_seconds:
        return "Did the codec play for at least " + number_text(e.number) + " s? [y/n]";
    case ExpectKind::codec_played_wav:
        return "Did the codec play the start of " + e.text + "? [y/n]";
    case ExpectKind::frames_read:
        return "Is the camera picture live (at least " + number_text(e.number) + " frames)? [y/n]";
    case ExpectKind::request:
    case ExpectKind::requests:
        return "Did the board just do " + request_names(e) + "? [y/n]";
    default:
        return std::string("Does ") + expect_key(e.kind) + " hold? [y/n]";
    }
}

RunReport run_on_target(const RunPlan &plan, const TestListener &on_test)
{
    // A new object for each call, so the console cursor, the step windows and the PC App numbering
    // start from zero.
    TargetRun run(plan, on_test);
    return run.run();
}

} // namespace vboard::scenario
