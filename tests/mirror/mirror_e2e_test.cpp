// vemo-mirror on the virtual board while vboard mirror listens on a free port, the board's
// connection to the mirror's port sent there (--mirror-to), past a foreign listener on
// 127.0.0.1 and the mirror's port: the mirrored trace is the board's own operation for
// operation and the mirror's panel ends as the board's; a listener that stalls or vanishes
// never stops the program; without one it runs as vemo. The replay of a recorded factory
// run gives vemo's console again, and a changed recording its report.
#include "pc_stand_in.h"
#include "process_runner.h"
#include "tobrin/mirror.h"
#include "trace.h"
#include "virtual_board.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{

using namespace std::chrono_literals;
using testsupport::BackgroundProcess;
using testsupport::Json;
using testsupport::read_trace;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::Trace;

// The operations of a trace, times aside: the key and switch events (which a real board does
// not tell) and the fields of board time (seq, t, and the codec's sample counts, which are
// time counted in samples) are left out.
std::vector<Json> operations(const Trace &trace)
{
    std::vector<Json> ops;
    for (Json r : trace.records) {
        if (r["dev"] == "board" && r["op"] != "sleep")
            continue;
        for (const char *time_field : {"seq", "t", "samples", "available"})
            r.erase(time_field);
        ops.push_back(std::move(r));
    }
    return ops;
}

// The first place where two lists of operations differ, for the failure message.
std::string first_difference(const std::vector<Json> &a, const std::vector<Json> &b)
{
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i])
            return "operation " + std::to_string(i + 1) + ": " + a[i].dump() + " vs " + b[i].dump();
    return a.size() == b.size()
               ? ""
               : "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}

// vboard mirror in the background on a free port of 127.0.0.1, listening once its line says
// so (and where).
class Mirror
{
  public:
    explicit Mirror(std::vector<std::string> args)
    {
        args.insert(args.begin(), {VBOARD_BIN, "mirror", "--listen", "127.0.0.1:0"});
        process_.emplace(args);
        const std::string listening = " listening on ";
        const bool up = process_->wait_for_output(
            [&](const std::string &, const std::string &err) {
                said_ = err;
                const auto at = err.find(listening);
                const auto end = at == std::string::npos ? at : err.find('\n', at);
                if (end != std::string::npos)
                    address_ = err.substr(at + listening.size(), end - at - listening.size());
                return !address_.empty();
            },
            10s);
        EXPECT_TRUE(up) << "vboard mirror did not start:\n" << said_;
    }
    BackgroundProcess &process() { return *process_; }
    RunResult finish() { return process_->wait(60s); }
    // What it said on standard error until it listened.
    const std::string &said() const { return said_; }
    // ADDR:PORT where it listens.
    const std::string &address() const { return address_; }
    std::uint16_t port() const
    {
        return static_cast<std::uint16_t>(std::stoi(address_.substr(address_.rfind(':') + 1)));
    }
    // The board option that sends vemo-mirror's connection here.
    std::vector<std::string> board_options() const { return {"--mirror-to", address_}; }

  private:
    std::optional<BackgroundProcess> process_;
    std::string said_;
    std::string address_;
};

RunResult vboard_test(const std::string &out, const std::vector<std::string> &extra,
                      const std::string &program)
{
    std::vector<std::string> argv{VBOARD_BIN, "test", FACTORY_SCENARIO, "--out", out};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"--", program});
    RunOptions o;
    o.timeout = 240s;
    return testsupport::run_process(argv, o);
}

TEST(Mirror, FactoryScenarioMirroredOperationForOperation)
{
    // The program asks for its default PC address (127.0.0.1 in a host build) and the
    // mirror's port, where a foreign listener accepts and closes every connection: the board
    // sends the connection to this run's mirror.
    testsupport::ForeignPcApp foreign(TOBRIN_MIRROR_PORT);
    TempDir dir;
    Mirror mirror({"--trace", dir.file("mirror.jsonl"), "--once"});
    const RunResult run = vboard_test(dir.file("run"), mirror.board_options(), VEMO_MIRROR_BIN);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const RunResult mirrored = mirror.finish();
    EXPECT_EQ(mirrored.status, 0) << mirrored.err;
    EXPECT_NE(mirrored.err.find(", 0 dropped"), std::string::npos) << mirrored.err;

    const Trace trace = read_trace(dir.file("run/trace.jsonl"));
    const auto connects = trace.of("board", "connect");
    const std::string port = ":" + std::to_string(TOBRIN_MIRROR_PORT);
    const auto to_mirror = std::count_if(connects.begin(), connects.end(), [&](const Json &c) {
        const std::string asked = c.value("asked", "");
        return asked.ends_with(port) && c.value("to", "") == mirror.address();
    });
    EXPECT_EQ(to_mirror, 1) << "the mirror's connection, asked and where it went";
    const auto board_ops = operations(trace);
    const auto mirror_ops = operations(read_trace(dir.file("mirror.jsonl")));
    EXPECT_GT(board_ops.size(), 1000u);
    EXPECT_EQ(first_difference(board_ops, mirror_ops), "");
}

// The page's port in the address vboard prints ("front panel at http://127.0.0.1:PORT/...").
int page_port_of(const std::string &said)
{
    const std::string page = "front panel at http://127.0.0.1:";
    const auto at = said.find(page);
    return at == std::string::npos ? 0 : std::atoi(said.c_str() + at + page.size());
}

// The page's key in the address vboard prints ("front panel at http://...?key=KEY").
httplib::Headers key_of(const std::string &said)
{
    const auto at = said.find("?key=");
    return {{"X-Action-Key", at == std::string::npos ? "" : said.substr(at + 5, 32)}};
}

Json get_json(httplib::Client &client, const std::string &path)
{
    auto res = client.Get(path);
    if (!res || res->status != 200)
        return Json();
    return Json::parse(res->body, nullptr, false);
}

// What both pages show of the panel, the console and the kind of board aside.
Json panel_state(httplib::Client &client)
{
    Json state = get_json(client, "/api/state");
    if (state.is_object()) {
        state.erase("console");
        state.erase("real_board");
        auto lcd = client.Get("/api/lcd");
        state["lcd_bytes"] = lcd ? lcd->body.size() : 0;
        state["lcd_hash"] = lcd ? std::hash<std::string>{}(lcd->body) : 0;
    }
    return state;
}

TEST(Mirror, FinalPanelStateAsTheBoards)
{
    TempDir dir;
    // Board names are the user's: a name of this process's own, so that a suite run beside
    // another never meets its board.
    const std::string name = "watched-" + std::to_string(getpid());
    Mirror mirror({"--panel", "0", "--name", name});
    // The LED test with the switches at 0x5a until a key at 2 s, then the camera viewer until
    // the 20th frame's key; then the program waits at the camera's menu.
    BackgroundProcess board({VBOARD_BIN, "run", "--clock", "virtual", "--panel", "0", "--dip",
                             "0x5a", "--key", "2", "--key-after-frames", "20", "--mirror-to",
                             mirror.address(), "--", VEMO_MIRROR_BIN});
    board.write_stdin("0\n5\n1\n1\n1\n");
    std::string board_said;
    ASSERT_TRUE(board.wait_for_output(
        [&](const std::string &out, const std::string &err) {
            board_said = err;
            const auto end = out.find("EOF CCM to LCD");
            return end != std::string::npos && out.find("Any : Stop", end) != std::string::npos;
        },
        60s));
    std::this_thread::sleep_for(500ms); // the page's copy follows the board's last change

    httplib::Client board_page("127.0.0.1", page_port_of(board_said)),
        mirror_page("127.0.0.1", page_port_of(mirror.said()));
    board_page.set_default_headers(key_of(board_said));
    mirror_page.set_default_headers(key_of(mirror.said()));
    const Json seen = panel_state(board_page);
    ASSERT_TRUE(seen.is_object());
    EXPECT_EQ(seen["dip"], 0x5a) << seen.dump();
    EXPECT_EQ(seen["camera"]["frames"], 20) << seen.dump();
    Json mirrored;
    for (int i = 0; i < 50 && mirrored != seen; ++i, std::this_thread::sleep_for(100ms))
        mirrored = panel_state(mirror_page);
    EXPECT_EQ(mirrored, seen);
    EXPECT_EQ(get_json(mirror_page, "/api/state")["real_board"], true);
    EXPECT_EQ(get_json(board_page, "/api/state")["real_board"], false);

    // Listed as a board; its keys are the operator's.
    const RunResult list = testsupport::run_process({VBOARD_BIN, "list"});
    EXPECT_NE(list.out.find(name), std::string::npos) << list.out;
    const RunResult press = testsupport::run_process({VBOARD_BIN, "press", "--name", name});
    EXPECT_EQ(press.status, 1);
    EXPECT_NE(press.err.find("operator's"), std::string::npos) << press.err << press.out;

    board.write_stdin("0\n5\n#\n");
    EXPECT_EQ(board.wait(30s).status, 0);
    mirror.process().send_signal(SIGTERM); // it ends tidily, its directory removed
    EXPECT_EQ(mirror.finish().status, 0);
}

// A connection to the mirror's port, sending bytes as a board would.
int connect_to_mirror(const Mirror &mirror)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(mirror.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to), 0);
    return fd;
}

bool said(Mirror &mirror, const std::string &text)
{
    return mirror.process().wait_for_output(
        [&](const std::string &, const std::string &err) {
            return err.find(text) != std::string::npos;
        },
        10s);
}

TEST(Mirror, MalformedMirrorIsDroppedAndANewOneReplacesTheOld)
{
    Mirror mirror({});
    // Not a bus frame: a length out of range.
    const int bad = connect_to_mirror(mirror);
    const char garbage[] = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_GT(::send(bad, garbage, sizeof garbage - 1, MSG_NOSIGNAL), 0);
    EXPECT_TRUE(said(mirror, "a malformed mirror (message length out of range)"));
    ::close(bad);

    // A board that restarted: its old connection never ends, the new one takes its place.
    const int old_connection = connect_to_mirror(mirror);
    ASSERT_TRUE(said(mirror, "a board's mirror from"));
    const int restarted = connect_to_mirror(mirror);
    EXPECT_TRUE(said(mirror, "replaced by a new mirror from"));
    ::close(old_connection);
    ::close(restarted);
    EXPECT_TRUE(said(mirror, "ended: 0 operations"));
}

// The viewer until its 200th frame: a stream far larger than the socket buffers.
testsupport::BoardCommand long_viewer(const Mirror &mirror)
{
    testsupport::BoardCommand command;
    command.options = {"--key-after-frames", "200", "--mirror-to", mirror.address()};
    command.program = {VEMO_MIRROR_BIN};
    command.timeout = 120s;
    return command;
}

TEST(Mirror, StalledListenerCostsDropsNotTheProgram)
{
    TempDir dir;
    Mirror mirror({"--trace", dir.file("mirror.jsonl"), "--once"});
    mirror.process().send_signal(SIGSTOP);
    testsupport::BackgroundBoard board(long_viewer(mirror));
    board.type("1\n1\n1\n");
    const bool stopped_viewer = board.wait_for_console(
        [](const std::string &out) { return out.find("EOF CCM to LCD") != std::string::npos; },
        90s);
    mirror.process().send_signal(SIGCONT);
    EXPECT_TRUE(stopped_viewer) << "the program waited for its stalled listener";
    // The listener catches up while the program waits at its menu; at its end the program
    // waits no longer than a moment for what it still holds.
    std::this_thread::sleep_for(3s);
    board.type("0\n5\n#\n");
    const auto result = board.finish();
    EXPECT_EQ(result.result.status, 0);
    EXPECT_NE(result.result.out.find("Quit Test Prog"), std::string::npos);

    const RunResult mirrored = mirror.finish();
    EXPECT_EQ(mirrored.status, 0) << mirrored.err;
    EXPECT_NE(mirrored.err.find("the board dropped"), std::string::npos) << mirrored.err;
    // What came is the board's operations less those the end line counts as dropped.
    const std::string tail = mirrored.err.substr(mirrored.err.rfind("operations, ") + 12);
    const std::size_t dropped = std::stoul(tail);
    EXPECT_GT(dropped, 0u);
    const auto board_ops = operations(result.trace).size();
    const auto mirror_ops = operations(read_trace(dir.file("mirror.jsonl"))).size();
    EXPECT_EQ(mirror_ops + dropped, board_ops);
}

TEST(Mirror, VanishedListenerLeavesTheProgramRunning)
{
    Mirror mirror({});
    testsupport::BackgroundBoard board(long_viewer(mirror));
    board.type("1\n1\n1\n");
    ASSERT_TRUE(board.wait_for_console(
        [](const std::string &out) { return out.find("Any : Stop") != std::string::npos; }, 30s));
    mirror.process().send_signal(SIGKILL);
    EXPECT_TRUE(board.wait_for_console(
        [](const std::string &out) { return out.find("EOF CCM to LCD") != std::string::npos; },
        90s));
    board.type("0\n5\n#\n");
    const auto result = board.finish();
    EXPECT_EQ(result.result.status, 0);
    EXPECT_NE(result.result.out.find("Quit Test Prog"), std::string::npos);
}

TEST(Mirror, WithoutListenerRunsAsVemo)
{
    // The mirror's connection goes to a port where nobody listens (held, so that no one
    // else's mirror comes there): refused.
    const testsupport::RefusingPort nobody;
    testsupport::BoardCommand command;
    command.options = {"--key", "1", "--dip", "0x0f", "--mirror-to", nobody.address()};
    command.input = "0\n5\n2\n1\n3\n0\n5\n#\n";
    command.program = {VEMO_BIN};
    const auto plain = testsupport::run_on_board(command);
    command.program = {VEMO_MIRROR_BIN};
    const auto mirrored = testsupport::run_on_board(command);
    EXPECT_EQ(mirrored.result.status, plain.result.status);
    EXPECT_EQ(mirrored.result.out, plain.result.out);
    EXPECT_EQ(mirrored.result.err, "");
    EXPECT_EQ(first_difference(operations(mirrored.trace), operations(plain.trace)), "");
}

// The factory scenario's inputs, each once the console shows its prompt; "PC" starts a
// stream to the PC App.
struct Step {
    const char *prompt;
    const char *send; // nullptr: only wait
};
const Step FACTORY_INPUT[] = {
    {"Input Test Num:", "0"},    {"Any Key To Ret:", "5"}, {"Input Test Num:", "2"},
    {"Record/Play", "1"},        {"Start Recording", "3"}, {"Stop Rec/Play", "2"},
    {"Start Playing", "3"},      {"Stop Rec/Play", "0"},   {"Any Key To Ret:", "5"},
    {"Input Test Num:", "1"},    {"PC and LCD", "1"},      {"Any : Stop", "1"},
    {"EOF CCM to LCD", nullptr}, {"Any : Stop", "0"},      {"Any Key To Ret:", "5"},
    {"Input Test Num:", "1"},    {"PC and LCD", "2"},      {"Any : Stop", "PC"},
    {"socket close", nullptr},   {"Any : Stop", "0"},      {"Any Key To Ret:", "5"},
    {"Input Test Num:", "1"},    {"PC and LCD", "3"},      {"Any : Stop", "PC"},
    {"socket close", nullptr},   {"Any : Stop", "0"},      {"Any Key To Ret:", "5"},
    {"Input Test Num:", "#"},
};

// Types the factory scenario's inputs into a replay of trace, as the scenario typed them. One
// PC App on a free port serves both streams; the board's connection goes there (--pc).
RunResult replay_factory(const std::string &trace)
{
    BackgroundProcess pc({PCAPP_BIN, "--listen", "127.0.0.1:0", "--boards", "2", "--frames", "5",
                          "--checks", "black,contrast"});
    std::string listening;
    const std::string said = "pcapp: listening on ";
    pc.wait_for_output(
        [&](const std::string &, const std::string &err) {
            const auto at = err.find(said);
            const auto end = at == std::string::npos ? at : err.find('\n', at);
            if (end != std::string::npos)
                listening = err.substr(at + said.size(), end - at - said.size());
            return !listening.empty();
        },
        10s);
    BackgroundProcess replay(
        {VBOARD_BIN, "run", "--replay", trace, "--pc", listening, "--", VEMO_BIN});
    std::size_t seen_to = 0;
    for (const Step &step : FACTORY_INPUT) {
        const bool seen = replay.wait_for_output(
            [&](const std::string &out, const std::string &) {
                const auto at = out.find(step.prompt, seen_to);
                if (at == std::string::npos)
                    return false;
                seen_to = at + std::strlen(step.prompt);
                return true;
            },
            30s);
        if (!seen || !step.send)
            continue;
        const std::string send = std::string(step.send) == "PC" ? "1" : step.send;
        replay.write_stdin(send + "\n");
    }
    replay.close_stdin();
    RunResult result = replay.wait(60s);
    pc.wait(30s);
    return result;
}

TEST(Replay, FactoryRecordingRunsVemoToTheSameConsole)
{
    TempDir dir;
    ASSERT_EQ(vboard_test(dir.file("run"), {"--trace-frames"}, VEMO_BIN).status, 0);
    const RunResult replayed = replay_factory(dir.file("run/trace.jsonl"));
    EXPECT_EQ(replayed.status, 0) << replayed.err;
    EXPECT_EQ(replayed.out, testsupport::read_file(dir.file("run/console.log")));

    // Without the frames' bytes a recording cannot answer the camera's reads.
    std::ifstream in(dir.file("run/trace.jsonl"));
    std::ofstream hashed(dir.file("hashed.jsonl"));
    for (std::string line; std::getline(in, line);) {
        Json r = Json::parse(line);
        r.erase("data");
        hashed << r.dump() << "\n";
    }
    hashed.close();
    const RunResult refused =
        testsupport::run_process({VBOARD_BIN, "run", "--replay", dir.file("hashed.jsonl")});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--trace-frames"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("TOBRIN_MIRROR_FRAMES=ON"), std::string::npos) << refused.err;
}

TEST(Replay, ChangedOperationEndsTheRunWithItsReport)
{
    testsupport::BoardCommand command;
    command.options = {"--key", "1", "--dip", "0x0f"};
    command.input = "0\n5\n#\n";
    command.program = {VEMO_BIN};
    const auto recorded = testsupport::run_on_board(command);
    ASSERT_EQ(recorded.result.status, 0);

    // The first HUHU_SET_LED is recorded with other LEDs than the program sets.
    TempDir dir;
    std::ofstream changed(dir.file("changed.jsonl"));
    int operation = 0, changed_at = 0;
    for (Json r : recorded.trace.records) {
        if (r["dev"] != "board" || r["op"] == "sleep")
            ++operation;
        if (!changed_at && r.value("name", "") == "HUHU_SET_LED") {
            changed_at = operation;
            r["in"] = r["in"] == "ff" ? "00" : "ff";
        }
        changed << r.dump() << "\n";
    }
    changed.close();
    ASSERT_GT(changed_at, 0);

    const RunResult same = testsupport::run_process(
        {VBOARD_BIN, "run", "--replay",
         recorded.trace.text.empty() ? "" : dir.write("same.jsonl", recorded.trace.text), "--",
         VEMO_BIN},
        RunOptions{command.input, 30s, {}, {}});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, recorded.result.out);

    const RunResult diverged = testsupport::run_process(
        {VBOARD_BIN, "run", "--replay", dir.file("changed.jsonl"), "--", VEMO_BIN},
        RunOptions{command.input, 30s, {}, {}});
    EXPECT_EQ(diverged.status, 3);
    const std::string report =
        "operation " + std::to_string(changed_at) + " is not the one recorded";
    EXPECT_NE(diverged.err.find(report), std::string::npos) << diverged.err;
    EXPECT_NE(diverged.err.find("recorded: {\"dev\":\"lcd\",\"in\":"), std::string::npos)
        << diverged.err;
    EXPECT_NE(diverged.err.find("the program did: {\"dev\":\"lcd\",\"in\":"), std::string::npos)
        << diverged.err;
}

} // namespace
