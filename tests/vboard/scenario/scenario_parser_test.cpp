// The scenario format: a full scenario read into its parts, and every kind of fault reported
// with the file, the line and the key.
#include "scenario_parser.h"
#include "tobrin/codec.h"

#include <gtest/gtest.h>

namespace vboard::scenario
{
namespace
{

const char *SCENARIO = R"(program = ["bin/vemo", "-i", "10.0.0.2"]
timeout = 90
[board]
clock = "virtual"
dip = 165
fault = ["lcd:HUHU_SET_LED", "codec:CODEC_PLAY_START:times=1"]
no-preload = true
panel = false
[pc]
frames = 5
[[test]]
name = "codec"
steps = [
  { expect_console = "Input Test Num:" },
  { send = "2" },
  { expect_console = "Record/Play", within = 5 },
  { wait = 1.5 },
  { press = 5 },
  { dip = "0x0F" },
  { expect = { request = "CODEC_REC_START", requests = ["CODEC_REC_STOP", 0x7901], leds = "0xa5", digits = "3a1-", lcd_blank = false, lcd_png = "pics/lcd.png", lcd_match = 0.99, codec_recorded_seconds = 1, codec_played_seconds = 0.5, codec_played_wav = "/abs/in.wav", frames_read = 3, pc = "passed", exit_status = 0, console = "Rec(ord)?" }, within = 3 },
]
recover = [{ send = "0" }]
[[test]]
name = "quit"
steps = [{ send = "#" }]
)";

TEST(ScenarioParser, ReadsEveryPart)
{
    // The text is passed in directly. The path serves to give the scenario its folder, "dir/sub",
    // against which relative paths are resolved.
    auto r = parse_scenario(SCENARIO, "dir/sub/s.toml");
    ASSERT_TRUE(r) << r.message();
    const Scenario &s = *r;
    EXPECT_EQ(s.folder, "dir/sub");
    // The program has a slash in it, so it is joined to the scenario's folder. The arguments after
    // it are passed through untouched, even though they stand in the same list.
    EXPECT_EQ(s.program, (std::vector<std::string>{"dir/sub/bin/vemo", "-i", "10.0.0.2"}));
    EXPECT_EQ(s.program_line, 1);
    EXPECT_EQ(s.timeout, 90);

    // Five keys are written under [board] and four remain. The names left (clock, dip, fault,
    // no-preload) stand in written order and in alphabetical order alike, so the indices below do
    // not show which of the two the parser keeps.
    ASSERT_EQ(s.board.size(), 4u); // panel = false is not given
    EXPECT_EQ(s.board[1].name, "dip");
    // A value is kept as text whatever its TOML type, so the number 165 becomes "165". A list
    // gives one value for each entry, as the two faults do, and a key set to true gives a name
    // with no values.
    EXPECT_EQ(s.board[1].values, std::vector<std::string>{"165"});
    EXPECT_EQ(s.board[1].line, 5);
    EXPECT_EQ(s.board[2].values.size(), 2u);
    EXPECT_EQ(s.board[3].name, "no-preload");
    EXPECT_TRUE(s.board[3].values.empty());
    // A flag of its own records that [pc] was written, apart from the options listed under it.
    EXPECT_TRUE(s.has_pc);
    ASSERT_EQ(s.pc.size(), 1u);
    EXPECT_EQ(s.pc[0].values, std::vector<std::string>{"5"});

    // The sizes are asserted, not just expected, before anything is indexed: a short list ends the
    // test here instead of reading past its end.
    ASSERT_EQ(s.tests.size(), 2u);
    const scenario::Test &t = s.tests[0];
    EXPECT_EQ(t.name, "codec");
    // A test's line is that of its [[test]] header, not of its name.
    EXPECT_EQ(t.line, 11);
    ASSERT_EQ(t.steps.size(), 7u);
    EXPECT_EQ(t.steps[0].kind, StepKind::expect_console);
    // Without a within key the bound stays empty, so a step that gives no bound can be told from
    // one that gives a number.
    EXPECT_FALSE(t.steps[0].within);
    EXPECT_EQ(t.steps[1].text, "2");
    EXPECT_EQ(t.steps[2].within, 5.0);
    EXPECT_EQ(t.steps[3].seconds, 1.5);
    EXPECT_EQ(t.steps[4].value, 5);
    // A byte can be written as a number, like the press above, or as a string in hex, like this
    // dip: "0x0F" is read as 15.
    EXPECT_EQ(t.steps[5].value, 0x0F);
    EXPECT_EQ(t.steps[5].line, 19);
    const Step &e = t.steps[6];
    EXPECT_EQ(e.within, 3.0);
    // The expect table has fourteen keys and gives thirteen expectations. They come in written
    // order with lcd_match folded into lcd_png at index 5, so codec_recorded_seconds follows at
    // index 6 and console ends the list at index 12.
    ASSERT_EQ(e.expectations.size(), 13u); // lcd_match belongs to lcd_png
    EXPECT_EQ(e.expectations[0].requests[0].number, CODEC_REC_START);
    EXPECT_EQ(e.expectations[1].requests[0].number, CODEC_REC_STOP);
    // A request can be given by name or by number. The scenario writes this one as 0x7901, and it
    // must come out equal to the constant from the codec header.
    EXPECT_EQ(e.expectations[1].requests[1].number, CODEC_PLAY_STOP);
    EXPECT_EQ(e.expectations[2].number, 0xA5);
    // Letters in the digits are raised to capitals: the scenario has "3a1-".
    EXPECT_EQ(e.expectations[3].text, "3A1-");
    EXPECT_FALSE(e.expectations[4].flag);
    // A relative picture path is joined to the scenario's folder, while the absolute
    // codec_played_wav path checked below stays as written.
    EXPECT_EQ(e.expectations[5].text, "dir/sub/pics/lcd.png");
    // The share given as lcd_match is stored in the picture's own expectation.
    EXPECT_EQ(e.expectations[5].share, 0.99);
    EXPECT_EQ(e.expectations[8].text, "/abs/in.wav");
    EXPECT_EQ(e.expectations[9].number, 3);
    EXPECT_EQ(e.expectations[11].kind, ExpectKind::exit_status);
    EXPECT_EQ(e.expectations[12].kind, ExpectKind::console);
    ASSERT_EQ(t.recover.size(), 1u);
    EXPECT_EQ(t.recover[0].text, "0");
}

TEST(ScenarioParser, DefaultsAndBareProgramNames)
{
    // The least a scenario can hold: a program, one test and an empty list of steps, which is
    // accepted. The path has no folder in it, so the folder becomes ".", and the program has no
    // slash, so it is not joined to that folder.
    auto r = parse_scenario("program = [\"vemo\"]\n[[test]]\nname = \"t\"\nsteps = []\n", "s.toml");
    ASSERT_TRUE(r) << r.message();
    EXPECT_EQ(r->program[0], "vemo"); // found when the scenario runs
    EXPECT_EQ(r->folder, ".");
    EXPECT_EQ(r->timeout, DEFAULT_TIMEOUT);
    EXPECT_FALSE(r->has_pc);
}

// One faulty scenario. The first field names the row when a check fails, since all rows run inside
// a single test.
struct BadCase {
    const char *what;
    // A std::string because the rows are put together from shared pieces with +.
    std::string text;
    const char *message; // the whole start of the message: file, line, key
};

TEST(ScenarioParser, FaultsNameTheFileLineAndKey)
{
    const std::string head = "program = [\"vemo\"]\n";
    const std::string test = "[[test]]\nname = \"t\"\n";
    const BadCase cases[] = {
        {"TOML syntax", head + "timeout = \n", "s.toml:2: "},
        {"unknown top-level key", head + "programme = 1\n" + test + "steps=[]\n",
         "s.toml:2: programme: unknown key"},
        {"no program", test + "steps = []\n", "s.toml:1: program: missing"},
        {"empty program", "program = []\n" + test + "steps = []\n", "s.toml:1: program: must be"},
        {"no tests", head, "s.toml:1: test: no [[test]]"},
        {"timeout zero", head + "timeout = 0\n" + test + "steps=[]\n",
         "s.toml:2: timeout: must be seconds above 0"},
        {"board not a table", head + "board = 3\n" + test + "steps=[]\n",
         "s.toml:2: board: must be a table"},
        {"board option with dashes", head + "[board]\n\"--dip\" = 1\n" + test + "steps=[]\n",
         "s.toml:3: board.--dip: give the option's long name"},
        {"board value a table", head + "[board]\ndip = { a = 1 }\n" + test + "steps=[]\n",
         "s.toml:3: board.dip: must be a string or a number"},
        {"test without name", head + "[[test]]\nsteps = []\n", "s.toml:2: test[1].name: missing"},
        {"test without steps", head + test, "s.toml:2: test[1].steps: missing"},
        {"two tests of one name", head + test + "steps=[]\n" + test + "steps=[]\n",
         "s.toml:5: test[2].name: 't' is the name of an earlier test too"},
        {"unknown test key", head + test + "steps=[]\nretry = 1\n",
         "s.toml:5: test[1].retry: unknown key"},
        {"unknown step", head + test + "steps = [\n { sned = \"1\" }]\n",
         "s.toml:5: test[1].steps[1].sned: unknown key"},
        {"two actions in a step", head + test + "steps = [{ send = \"1\", wait = 1 }]\n",
         "s.toml:4: test[1].steps[1].wait: a step does one thing"},
        {"empty step", head + test + "steps = [{ }]\n", "s.toml:4: test[1].steps[1]: empty step"},
        {"step not a table", head + test + "steps = [\"send\"]\n",
         "s.toml:4: test[1].steps[1]: must be a table"},
        {"within on a send", head + test + "steps = [{ send = \"1\", within = 2 }]\n",
         "s.toml:4: test[1].steps[1].within: belongs to expect_console or expect"},
        {"negative wait", head + test + "steps = [{ wait = -1 }]\n",
         "s.toml:4: test[1].steps[1].wait: must be seconds from 0"},
        {"send with a line end", head + test + "steps = [{ send = \"1\\n2\" }]\n",
         "s.toml:4: test[1].steps[1].send: one line"},
        {"press out of range", head + test + "steps = [{ press = 256 }]\n",
         "s.toml:4: test[1].steps[1].press: must be a number from 0 to 255"},
        {"dip not a number", head + test + "steps = [{ dip = \"0xZZ\" }]\n",
         "s.toml:4: test[1].steps[1].dip: must be a number"},
        {"unknown expectation", head + test + "steps = [{ expect = { led = 1 } }]\n",
         "s.toml:4: test[1].steps[1].expect.led: unknown expectation"},
        {"empty expect", head + test + "steps = [{ expect = { } }]\n",
         "s.toml:4: test[1].steps[1].expect: expects nothing"},
        {"unknown request", head + test + "steps = [{ expect = { request = \"CODEC_STRAT\" } }]\n",
         "s.toml:4: test[1].steps[1].expect.request: 'CODEC_STRAT' is neither"},
        {"bad pattern", head + test + "steps = [{ expect = { console = \"(\" } }]\n",
         "s.toml:4: test[1].steps[1].expect.console: '(' is not a pattern vboard takes: missing )"},
        // A backreference or a lookahead needs a backtracking matcher, which a hostile pattern
        // can hold for ever: refused.
        {"backreference", head + test + "steps = [{ expect = { console = '(a)\\1' } }]\n",
         "s.toml:4: test[1].steps[1].expect.console: '(a)\\1' is not a pattern vboard takes: "},
        {"lookahead", head + test + "steps = [{ expect = { console = 'a(?=b)' } }]\n",
         "s.toml:4: test[1].steps[1].expect.console: 'a(?=b)' is not a pattern vboard takes: "},
        {"pattern too large",
         head + test + "steps = [{ expect = { console = '((a{100}){100}){100}' } }]\n",
         "s.toml:4: test[1].steps[1].expect.console: '((a{100}){100}){100}' is not a pattern "
         "vboard takes: "},
        {"digits of five", head + test + "steps = [{ expect = { digits = \"12345\" } }]\n",
         "s.toml:4: test[1].steps[1].expect.digits: must be four digits"},
        {"lcd_match alone", head + test + "steps = [{ expect = { lcd_match = 0.9, leds = 1 } }]\n",
         "s.toml:4: test[1].steps[1].expect.lcd_match: belongs beside lcd_png"},
        {"lcd_match above 1",
         head + test + "steps = [{ expect = { lcd_png = \"a.png\", lcd_match = 2 } }]\n",
         "s.toml:4: test[1].steps[1].expect.lcd_match: must be a share"},
        {"exit status too big", head + test + "steps = [{ expect = { exit_status = 256 } }]\n",
         "s.toml:4: test[1].steps[1].expect.exit_status: must be an exit status"},
        {"frames not whole", head + test + "steps = [{ expect = { frames_read = 1.5 } }]\n",
         "s.toml:4: test[1].steps[1].expect.frames_read: must be a whole number"},
        {"recover step fault", head + test + "steps = []\nrecover = [{ wait = \"x\" }]\n",
         "s.toml:5: test[1].recover[1].wait: must be a number"},
    };
    for (const auto &c : cases) {
        auto r = parse_scenario(c.text, "s.toml");
        // An accepted text ends the whole test, because there is no message to look at. A wrong
        // message below is only recorded, and the remaining rows still run.
        ASSERT_FALSE(r) << c.what;
        // Searching backwards from position 0 can match at the very start or not at all, so this
        // is a starts-with check. It lets a row leave out the tail of a message, such as the
        // pattern library's own wording.
        EXPECT_EQ(r.message().rfind(c.message, 0), 0u)
            << c.what << ": got \"" << r.message() << "\", wanted it to start \"" << c.message
            << "\"";
    }
}

TEST(ScenarioParser, UnreadableFileIsNamed)
{
    // Here the file is read from disk, unlike the tests above. There is no text yet, so the
    // message has the path but no line or key.
    auto r = load_scenario("/nonexistent/scenario.toml");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.message().rfind("/nonexistent/scenario.toml: cannot read the scenario", 0), 0u)
        << r.message();
}

} // namespace
} // namespace vboard::scenario
