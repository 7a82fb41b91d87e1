// The steps of a scenario on a running board. Waits are measured in board time: on the
// virtual clock the board is held between steps (a device operation the program starts
// then waits), runs during a step that waits, and lets its time pass by itself when the
// program waits for input that only a later step gives. Every wait also has a wall-clock
// bound, and the whole run the scenario's time limit.
#include "scenario_runner.h"

#include "base/replacement_file.h"
#include "board_session.h"
#include "expectations.h"
#include "media/image_file.h"
#include "pc_app.h"
#include "target_run.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <thread>

namespace vboard::scenario
{

namespace
{

// A step's outcome is a test's verdict short of skipped: the same values, the same names.
constexpr const char *VERDICT_NAMES[] = {"passed", "failed", "error", "skipped"};
static_assert(std::size(VERDICT_NAMES) == static_cast<std::size_t>(Verdict::skipped) + 1);
static_assert(static_cast<int>(Outcome::passed) == static_cast<int>(Verdict::passed) &&
              static_cast<int>(Outcome::failed) == static_cast<int>(Verdict::failed) &&
              static_cast<int>(Outcome::error) == static_cast<int>(Verdict::error));

} // namespace

const char *outcome_name(Outcome outcome)
{
    return VERDICT_NAMES[static_cast<int>(outcome)];
}

const char *verdict_name(Verdict verdict)
{
    return VERDICT_NAMES[static_cast<int>(verdict)];
}

std::string signal_name(int sig)
{
    const char *abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

int exit_status_of(const RunReport &report)
{
    if (report.stopped_by != 0)
        return 128 + report.stopped_by;
    if (report.timed_out)
        return 124;
    if (!report.error.empty())
        return 1;
    // A skipped test is never passed and never failed: it does not fail the run by itself.
    for (const auto &t : report.tests)
        if (t.verdict == Verdict::failed || t.verdict == Verdict::error)
            return 1;
    return 0;
}

std::string utc_now()
{
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string summary_of(const Step &s)
{
    char buf[64];
    switch (s.kind) {
    case StepKind::expect_console:
        return "expect_console " + nlohmann::json(s.text).dump();
    case StepKind::send:
        return "send " + nlohmann::json(s.text).dump();
    case StepKind::wait:
        std::snprintf(buf, sizeof buf, "wait %g", s.seconds);
        return buf;
    case StepKind::press:
        return "press " + std::to_string(s.value);
    case StepKind::dip:
        return "dip " + hex_byte(s.value);
    case StepKind::expect: {
        std::string keys;
        for (const auto &e : s.expectations)
            keys += (keys.empty() ? "" : ", ") + std::string(expect_key(e.kind));
        return "expect " + keys;
    }
    }
    return "?";
}

namespace
{

using Clock = std::chrono::steady_clock;

constexpr BoardTime MICRO = 1000000;
// A wait also ends after twice its board seconds plus this much wall time, for a board
// whose time crawls (a program stuck without device operations, a slow emulator).
constexpr double WALL_SLACK = 10.0;
constexpr std::size_t CONSOLE_TAIL = 2000;
// Starts of the PC App tried again, half a second apart, while its port is in use.
constexpr int PORT_TRIES = 10;
// How long a failed console step waits for the PC App's run under way to end, to say why.
constexpr auto PC_SETTLE = std::chrono::seconds(2);

double seconds_of(BoardTime t)
{
    return static_cast<double>(t) / MICRO;
}

BoardTime board_us(double seconds)
{
    return static_cast<BoardTime>(seconds * MICRO + 0.5);
}

// Dumping the string as JSON adds the quotes and escapes line breaks, so console text with several
// lines stays on one line in a message.
std::string json_quoted(const std::string &s)
{
    return nlohmann::json(s).dump();
}

// New lines of the trace file as the board writes them.
class TraceTail
{
  public:
    explicit TraceTail(std::string path) : path_(std::move(path)) {}

    // Returns the lines completed since the last call. The file is opened anew each time and read
    // from offset_, which counts bytes already taken, not bytes already parsed; what follows the
    // last line break waits in partial_.
    std::vector<nlohmann::json> read()
    {
        std::vector<nlohmann::json> lines;
        std::ifstream in(path_, std::ios::binary);
        // The board may not have created the file yet. offset_ stays as it is, so the next call
        // starts at the same place.
        if (!in)
            return lines;
        in.seekg(static_cast<std::streamoff>(offset_));
        std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        offset_ += chunk.size();
        // A read can end in the middle of a line. If one chunk ends in {"b" and the next begins
        // with :2} and a line break, the two are joined here and parsed once, as a whole.
        partial_ += chunk;
        std::size_t start = 0, end;
        while ((end = partial_.find('\n', start)) != std::string::npos) {
            // The last argument turns exceptions off, so a line that is not JSON comes back as
            // discarded and is passed over instead of ending the run.
            auto line =
                nlohmann::json::parse(partial_.begin() + static_cast<long>(start),
                                      partial_.begin() + static_cast<long>(end), nullptr, false);
            if (!line.is_discarded())
                lines.push_back(std::move(line));
            start = end + 1;
        }
        // Drops the finished lines and keeps the unfinished rest. With no line break in the buffer
        // start is 0 and nothing is dropped.
        partial_.erase(0, start);
        return lines;
    }

  private:
    std::string path_;
    std::size_t offset_ = 0;
    std::string partial_;
};

class Run
{
  public:
    // Plan and listener are kept as references, so both must outlive this object.
    Run(const RunPlan &plan, const TestListener &on_test)
        : plan_(plan), on_test_(on_test), trace_(plan.board.trace_clock.trace)
    {
    }

    RunReport run()
    {
        start_ = Clock::now();
        deadline_ = start_ + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(plan_.scenario.timeout));
        report_.scenario = plan_.scenario.path;
        report_.program = plan_.board.program.command;
        report_.board = plan_.board_options;
        if (plan_.scenario.has_pc)
            report_.pc = plan_.scenario.pc;
        report_.started = utc_now();
        report_.timeout = plan_.scenario.timeout;
        if (plan_.keep_files) {
            report_.artefacts.folder = plan_.folder;
            report_.artefacts.console = console_path();
            report_.artefacts.trace = plan_.board.trace_clock.trace;
            report_.artefacts.lcd_png = plan_.board.panel.lcd_png;
            report_.artefacts.codec_out = plan_.board.codec.out;
        }

        if (plan_.scenario.has_pc && !start_pc()) {
            report_not_run();
            finish();
            return report_;
        }
        RunSettings board = plan_.board;
        if (plan_.map_pc && pc_)
            board.pc.pc = pc_->address();
        auto session = BoardSession::start(board, board.trace_clock.trace, console_path());
        if (auto started = std::move(session).into(session_); !started) {
            report_.error = started.message();
            report_not_run();
            finish();
            return report_;
        }
        for (test_at_ = 0; test_at_ < plan_.scenario.tests.size(); ++test_at_) {
            const Test &test = plan_.scenario.tests[test_at_];
            TestResult r;
            r.name = test.name;
            r.line = test.line;
            if (!run_must_end())
                run_test(test, r);
            add_test(r);
        }
        finish();
        return report_;
    }

  private:
    // Why run_until returned: the condition held, the board time bound was reached, the program
    // waits for input or a key, the program ended, the wall-clock bound of this wait passed, or
    // the time limit of the whole scenario passed.
    enum class Stop { done, bound, input, ended, wall, timeout };

    // A PC App's run that has ended: its result, its own reason, its files.
    struct PcVerdict {
        std::string result;
        std::string reason;
        std::vector<std::string> files;
    };

    void add_test(const TestResult &r)
    {
        report_.tests.push_back(r);
        if (on_test_)
            on_test_(r);
    }

    // The run could not start (the board or the PC App): every test is reported, the first
    // as the error, the others as not run.
    void report_not_run()
    {
        for (const auto &test : plan_.scenario.tests) {
            TestResult r;
            r.name = test.name;
            r.line = test.line;
            if (report_.tests.empty()) {
                r.verdict = Verdict::error;
                r.failure = report_.error;
            } else {
                r.reason = "not run: " + report_.error; // as on a real board's target
            }
            add_test(r);
        }
    }

    std::string console_path() const { return plan_.folder + "/console.log"; }

    double wall_since(Clock::time_point t) const
    {
        return std::chrono::duration<double>(Clock::now() - t).count();
    }

    bool start_pc()
    {
        auto files = prepare_pc_run(plan_.folder, ++pc_runs_, plan_.pc_args, plan_.scenario,
                                    plan_.keep_files);
        if (!files) {
            report_.error = files.message();
            return false;
        }
        const std::string folder = files->folder;
        const std::vector<std::string> &args = files->args;
        auto started = PcApp::start(plan_.pcapp, args, folder);
        // A port that another program is just letting go of: a few tries more.
        for (int tries = 0; !started && tries < PORT_TRIES &&
                            started.message().find(std::strerror(EADDRINUSE)) != std::string::npos;
             ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            started = PcApp::start(plan_.pcapp, args, folder);
        }
        // Its folder holds its messages, also when it did not start.
        if (plan_.keep_files)
            report_.artefacts.pc_runs.push_back(folder);
        if (auto r = std::move(started).into(pc_); !r) {
            report_.error = plan_.scenario.path + ":" + std::to_string(plan_.scenario.pc_line) +
                            ": [pc]: " + r.message();
            pc_start_error_ = r.message();
            return false;
        }
        // A PC App started anew has a new free port: the board's connections follow it.
        if (plan_.map_pc && session_)
            if (auto address = parse_pc_address(pc_->address()))
                session_->set_pc(*address);
        return true;
    }

    // A PC App that has ended leaves its verdict; another starts when a later pc check
    // wants a run of its own.
    void watch_pc()
    {
        if (!pc_ || !pc_->ended())
            return;
        pc_verdict_ = PcVerdict{pc_->verdict().value_or(""), pc_->reason(),
                                plan_.keep_files ? pc_->files() : std::vector<std::string>{}};
        pc_verdict_fresh_ = true;
        pc_.reset();
        if (another_pc_run_wanted(plan_.scenario, test_at_, step_at_))
            (void)start_pc();
    }

    // A PC App still waiting at the end: stopped; a run that no board reached leaves nothing.
    void stop_pc()
    {
        pc_->stop();
        if (pc_->verdict() != "no board connected")
            return;
        std::erase(report_.artefacts.pc_runs, pc_->folder());
        std::error_code ec;
        std::filesystem::remove_all(pc_->folder(), ec);
    }

    // The PC App's run that ended last, when it did not pass and no check has taken it yet:
    // waits a moment for a run under way to end, as a board's stream that broke off ends it.
    std::optional<PcVerdict> pc_failure()
    {
        auto until = Clock::now() + PC_SETTLE;
        watch_pc();
        while (!pc_verdict_fresh_ && pc_ && Clock::now() < until && !run_must_end()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            watch_pc();
        }
        if (!pc_verdict_fresh_ || !pc_verdict_ || pc_verdict_->result == "passed")
            return std::nullopt;
        return pc_verdict_;
    }

    void finish()
    {
        if (session_) {
            int status = session_->finish();
            report_.program_exit_status = status;
        }
        if (pc_)
            stop_pc();
        report_.wall_seconds = wall_since(start_);
    }

    void read_trace()
    {
        for (auto &line : trace_.read()) {
            // The codec says in the trace how long each recording and play was.
            const std::string name = line.value("name", "");
            // A stop that reports no samples leaves the earlier length in place: after a play of
            // 48000 samples and a stop with 0, the value is still 48000.
            if (name == "CODEC_PLAY_STOP" && line.value("samples", 0) > 0)
                last_play_samples_ = line.value("samples", std::size_t{0});
            // Unlike a play, a recording of 0 samples does replace the earlier length, as long as
            // the line has the field.
            if (name == "CODEC_REC_STOP" && line.contains("samples"))
                last_record_samples_ = line.value("samples", std::size_t{0});
            window_.push_back(std::move(line));
        }
    }

    // Takes in what the program has written: everything in the pipe, then whatever comes
    // within a moment (the program may still be writing, unless it waits for input).
    void drain_console()
    {
        auto until = Clock::now() + std::chrono::seconds(2);
        while (!session_->console_read_up() && Clock::now() < until)
            session_->wait_for_console(session_->console_size(), 5);
        for (int i = 0; i < 50; ++i) {
            std::size_t size = session_->console_size();
            session_->wait_for_console(size, 20);
            if (session_->console_size() == size && session_->console_read_up())
                return;
        }
    }

    // What a wait does when the program waits for input (or a key nobody presses).
    enum class OnInput { go_on, stop, pass_time };

    // Lets the program run until done() holds or one of the bounds passes: board time
    // `bound`, the program waiting for input (unless go_on), its end, the wall-clock bound.
    // pass_time: a virtual clock moves on to `bound` by itself, as time goes on for a board
    // whose program waits for a later step.
    template <class Done>
    Stop run_until(Done done, BoardTime bound, double wall_limit, OnInput on_input)
    {
        auto wall_end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(wall_limit));
        bool virt = session_->virtual_clock();
        if (virt)
            session_->release_hold(bound);
        while (true) {
            // What done() has looked at; board time moves on past it only from here on.
            std::size_t examined = session_->console_size();
            if (done())
                return Stop::done;
            session_->console_examined(examined);
            if (run_must_end())
                return Stop::timeout;
            if (session_->exit_status()) {
                drain_console();
                return done() ? Stop::done : Stop::ended;
            }
            if (session_->now() >= bound)
                return Stop::bound;
            if (on_input != OnInput::go_on && program_waits()) {
                drain_console();
                if (done())
                    return Stop::done;
                if (virt && on_input == OnInput::pass_time)
                    session_->pass_time_to(bound);
                return Stop::input;
            }
            watch_pc();
            if (Clock::now() >= wall_end)
                return Stop::wall;
            session_->wait_for_console(session_->console_size(), 2);
        }
    }

    // The program waits for its input, or for a key that nothing is going to press.
    bool program_waits()
    {
        if (session_->waits_for_input())
            return true;
        BoardState st = session_->state();
        // A board that is waiting because the runner holds it is not counted: the hold keeps it
        // there, not a missing input or key.
        return st.waiting && !st.holding;
    }

    static double wall_limit_for(double board_seconds) { return 2 * board_seconds + WALL_SLACK; }

    // Whether the run ends before its tests are done: the scenario's time limit has passed, or
    // a signal came to stop it (the board has stopped the program's group meanwhile). Every
    // step asks between its moves, none of which waits long, so both end the run whatever a
    // step does, and the reports are written.
    bool run_must_end()
    {
        if (report_.timed_out || report_.stopped_by != 0)
            return true;
        if (const int sig = session_ ? session_->stop_signal() : 0; sig != 0)
            report_.stopped_by = sig;
        else if (Clock::now() >= deadline_)
            report_.timed_out = true;
        return report_.timed_out || report_.stopped_by != 0;
    }

    std::string timeout_message() const
    {
        if (report_.stopped_by != 0)
            return "vboard test was stopped by " + signal_name(report_.stopped_by);
        char buf[96];
        std::snprintf(buf, sizeof buf, "the scenario's time limit of %g s passed",
                      plan_.scenario.timeout);
        return buf;
    }

    void do_wait(const Step &step, StepResult &r)
    {
        BoardTime begin = session_->now();
        Stop stop;
        if (session_->virtual_clock()) {
            stop = run_until([] { return false; }, begin + board_us(step.seconds),
                             wall_limit_for(step.seconds), OnInput::pass_time);
        } else {
            stop = run_until([] { return false; }, begin + board_us(step.seconds),
                             step.seconds + WALL_SLACK, OnInput::go_on);
        }
        Measurement m;
        m.name = "wait";
        m.expected = step.seconds;
        m.actual = seconds_of(session_->now() - begin);
        m.passed = stop != Stop::timeout;
        r.measurements.push_back(m);
        if (stop == Stop::timeout) {
            r.outcome = Outcome::error;
            r.message = timeout_message();
        }
    }

    void do_expect_console(const Step &step, StepResult &r)
    {
        double within = step.within.value_or(DEFAULT_WITHIN);
        BoardTime begin = session_->now();
        std::size_t found_end = 0;
        auto found = [&] {
            const ConsoleText console = session_->console_since(console_cursor_);
            auto at = console.text.find(step.text);
            if (at == std::string::npos)
                return false;
            found_end = console.from + at + step.text.size();
            return true;
        };
        Stop stop = found() ? Stop::done
                            : run_until(found, begin + board_us(within), wall_limit_for(within),
                                        OnInput::stop);
        Measurement m;
        m.name = "expect_console";
        m.expected = step.text;
        m.limits = {{"within", within}};
        m.actual = seconds_of(session_->now() - begin);
        m.passed = stop == Stop::done;
        if (m.passed) {
            console_cursor_ = found_end;
        } else {
            std::string tail = session_->console_from(console_cursor_);
            if (tail.size() > 120)
                tail = "..." + tail.substr(tail.size() - 120);
            m.actual = tail;
            m.message = "expect_console: " + json_quoted(step.text) + " not seen (" +
                        stop_reason(stop, within) +
                        "); the console since then: " + json_quoted(tail);
            // A PC stream that broke off: pcapp says why.
            if (auto pc = plan_.scenario.has_pc ? pc_failure() : std::nullopt) {
                m.message += "; the PC App: " + pc->result +
                             (pc->reason.empty() ? "" : " (" + pc->reason + ")");
                r.attachments.insert(r.attachments.end(), pc->files.begin(), pc->files.end());
            }
            r.outcome = stop == Stop::timeout ? Outcome::error : Outcome::failed;
            r.message = stop == Stop::timeout ? timeout_message() : m.message;
        }
        r.measurements.push_back(m);
    }

    // Why a wait for the console ended without its text.
    std::string stop_reason(Stop stop, double within)
    {
        char buf[96];
        switch (stop) {
        case Stop::input:
            return "the program waits for input";
        case Stop::ended:
            return "the program ended with status " +
                   std::to_string(session_->exit_status().value_or(-1));
        case Stop::wall:
            std::snprintf(buf, sizeof buf, "the wall-clock bound of %g s passed",
                          wall_limit_for(within));
            return buf;
        case Stop::timeout:
            return timeout_message();
        default:
            std::snprintf(buf, sizeof buf, "%g board seconds passed", within);
            return buf;
        }
    }

    std::string lcd_picture(const TestResult &test, const StepResult &r, const BoardState &st)
    {
        if (!plan_.keep_files)
            return {};
        // The step index starts again at 1 for the recover steps, so the extra part keeps names
        // apart: test-2-step-3-lcd.png and test-2-step-3-recover-lcd.png.
        std::string path = plan_.folder + "/test-" + std::to_string(test_index_) + "-step-" +
                           std::to_string(r.index) + (r.recover ? "-recover" : "") + "-lcd.png";
        (void)test;
        return write_lcd_png(path, st.lcd) ? path : std::string();
    }

    // Waits, up to `within` wall seconds, for the run of the PC App under way to end.
    void wait_for_pc_verdict(double within)
    {
        auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(within));
        watch_pc();
        while (!pc_verdict_fresh_ && pc_ && Clock::now() < until && !run_must_end()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            watch_pc();
        }
    }

    // What an expect step looks at, once the program has settled.
    Observation observe()
    {
        drain_console();
        read_trace();
        Observation o;
        o.state = session_->state(last_play_samples_);
        o.state.samples_recorded = last_record_samples_;
        // Since the previous step began: what the program did while it ran, and in answer.
        o.console = session_->console_from(previous_step_console_);
        o.trace = previous_step_lines_;
        o.trace.insert(o.trace.end(), window_.begin(), window_.end());
        o.last_play_samples = last_play_samples_;
        if (pc_verdict_fresh_) {
            o.pc = pc_verdict_->result;
            o.pc_reason = pc_verdict_->reason;
        } else if (!pc_) {
            o.pc_reason = pc_start_error_;
        }
        o.pc_state = pc_ ? "running" : "not started";
        o.exit_status = session_->exit_status();
        return o;
    }

    // Every expectation of the step checked; the first that fails fails the step, and the
    // first failed LCD expectation keeps a picture of the LCD.
    void judge(const Step &step, const Observation &o, StepResult &r, const TestResult &test)
    {
        bool lcd_attached = false;
        for (const auto &e : step.expectations) {
            Measurement m = check_expectation(e, o);
            if (!m.passed && r.outcome == Outcome::passed) {
                r.outcome = Outcome::failed;
                r.message = m.message;
            }
            if (!m.passed && !lcd_attached &&
                (e.kind == ExpectKind::lcd_png || e.kind == ExpectKind::lcd_blank)) {
                std::string pic = lcd_picture(test, r, o.state);
                if (!pic.empty())
                    r.attachments.push_back(pic);
                lcd_attached = true;
            }
            r.measurements.push_back(std::move(m));
        }
    }

    void do_expect(const Step &step, StepResult &r, const TestResult &test)
    {
        double within = step.within.value_or(DEFAULT_WITHIN);
        bool needs_end = false, needs_pc = false;
        for (const auto &e : step.expectations) {
            needs_end = needs_end || e.kind == ExpectKind::exit_status;
            needs_pc = needs_pc || e.kind == ExpectKind::pc;
        }
        // After a wait the board is where the wait left it; otherwise the program first
        // runs until it waits for input, for a key, or has ended (the end, when asked for).
        if (!held_by_wait_ || needs_end) {
            Stop stop = run_until([&] { return needs_end && session_->exit_status(); },
                                  session_->now() + board_us(within), wall_limit_for(within),
                                  needs_end ? OnInput::go_on : OnInput::stop);
            if (stop == Stop::timeout) {
                r.outcome = Outcome::error;
                r.message = timeout_message();
                return;
            }
        }
        if (needs_pc)
            wait_for_pc_verdict(within);
        Observation o = observe();
        judge(step, o, r, test);
        if (needs_pc && pc_verdict_fresh_ && r.outcome != Outcome::passed)
            r.attachments.insert(r.attachments.end(), pc_verdict_->files.begin(),
                                 pc_verdict_->files.end());
        if (needs_pc)
            pc_verdict_fresh_ = false;
    }

    StepResult run_step(const Step &step, std::size_t index, bool recover, const TestResult &test)
    {
        auto t0 = Clock::now();
        StepResult r;
        r.index = index;
        r.line = step.line;
        r.kind = step_key(step.kind);
        r.summary = summary_of(step);
        r.recover = recover;
        // The previous step's trace and console are what an expectation looks at.
        read_trace();
        previous_step_lines_ = std::move(window_);
        window_.clear();
        previous_step_console_ = step_console_;
        step_console_ = session_->console_size();
        if (run_must_end()) {
            r.outcome = Outcome::error;
            r.message = timeout_message();
            return r;
        }
        switch (step.kind) {
        case StepKind::send:
            if (auto status = session_->exit_status()) {
                r.outcome = Outcome::error;
                r.message = "send: the program has ended (status " + std::to_string(*status) +
                            "); nothing reads " + json_quoted(step.text);
            } else if (!session_->send_line(step.text)) {
                r.outcome = Outcome::error;
                r.message = "send: the program no longer reads its input";
            }
            break;
        case StepKind::press:
            session_->press(step.value);
            break;
        case StepKind::dip:
            session_->set_dip(step.value);
            break;
        case StepKind::wait:
            do_wait(step, r);
            break;
        case StepKind::expect_console:
            do_expect_console(step, r);
            break;
        case StepKind::expect:
            do_expect(step, r, test);
            break;
        }
        // The board waits for the next step (virtual clock).
        read_trace();
        held_by_wait_ = step.kind == StepKind::wait;
        if (session_->virtual_clock() && step.kind != StepKind::wait)
            session_->hold_from(session_->now());
        r.board_time = seconds_of(session_->now());
        r.wall_seconds = wall_since(t0);
        return r;
    }

    void run_test(const Test &test, TestResult &r)
    {
        ++test_index_;
        auto t0 = Clock::now();
        r.board_start = seconds_of(session_->now());
        bool failed = false;
        for (step_at_ = 0; step_at_ < test.steps.size(); ++step_at_) {
            StepResult s = run_step(test.steps[step_at_], step_at_ + 1, false, r);
            r.steps.push_back(s);
            if (s.outcome != Outcome::passed) {
                failed = true;
                r.verdict = s.outcome == Outcome::error ? Verdict::error : Verdict::failed;
                r.failure = "step " + std::to_string(s.index) + " (line " + std::to_string(s.line) +
                            "): " + s.message;
                r.attachments = s.attachments;
                break;
            }
        }
        step_at_ = test.steps.size();
        if (failed)
            recover(test, r);
        else
            r.verdict = Verdict::passed;
        if (plan_.keep_files)
            r.attachments.push_back(plan_.board.trace_clock.trace);
        r.board_end = seconds_of(session_->now());
        r.wall_seconds = wall_since(t0);
    }

    // After a failed step: the console's tail and the LCD kept, the recover steps run. A
    // verdict of the PC App that no check of the test took belongs to its failure.
    void recover(const Test &test, TestResult &r)
    {
        pc_verdict_fresh_ = false;
        std::string console = session_->console_from(0);
        r.console_tail =
            console.size() > CONSOLE_TAIL ? console.substr(console.size() - CONSOLE_TAIL) : console;
        if (plan_.keep_files) {
            std::string pic = plan_.folder + "/test-" + std::to_string(test_index_) + "-lcd.png";
            if (write_lcd_png(pic, session_->state().lcd))
                r.attachments.push_back(pic);
        }
        std::size_t index = 0;
        for (const auto &step : test.recover) {
            if (run_must_end())
                break;
            StepResult s = run_step(step, ++index, true, r);
            r.steps.push_back(s);
            if (s.outcome != Outcome::passed)
                break;
        }
    }

    const RunPlan &plan_;
    const TestListener &on_test_;
    RunReport report_;
    Clock::time_point start_;
    Clock::time_point deadline_;
    std::unique_ptr<BoardSession> session_;
    std::unique_ptr<PcApp> pc_;
    int pc_runs_ = 0;
    std::optional<PcVerdict> pc_verdict_;
    bool pc_verdict_fresh_ = false;
    std::string pc_start_error_; // why the last PC App did not start
    std::size_t test_at_ = 0;    // the test under way
    std::size_t step_at_ = 0;    // its step under way; past its steps in recover
    TraceTail trace_;
    std::vector<nlohmann::json> window_; // the trace of this step
    std::size_t last_play_samples_ = 0;
    std::size_t last_record_samples_ = 0;
    std::size_t console_cursor_ = 0;                  // expect_console looks from here on
    std::vector<nlohmann::json> previous_step_lines_; // the trace of the previous step
    std::size_t previous_step_console_ = 0;           // where the previous step began
    std::size_t step_console_ = 0;                    // where this step began
    // True when the last step was a wait: do_expect then looks at the board as it stands instead
    // of letting it run on.
    bool held_by_wait_ = false;
    int test_index_ = 0;
};

} // namespace

RunReport run_scenario(const RunPlan &plan, const TestListener &on_test)
{
    if (!plan.target.is_virtual())
        return run_on_target(plan, on_test);
    Run run(plan, on_test);
    return run.run();
}

} // namespace vboard::scenario
