// The scenario file format: every key checked, every value typed, every path made relative
// to the scenario's folder; the first fault ends the parse with its file, line and key.
#include "scenario_parser.h"

#include "base/input_file.h"
#include "base/option_error.h"
#include "base/unsigned_number.h"
#include "console_pattern.h"
#include "tobrin/devices.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <toml++/toml.h>
#include <utility>

namespace vboard::scenario
{

using tobrin::base::Error;
using tobrin::base::Result;

namespace
{

// Every expectation and every step with its key in the scenario file, in the order the
// messages list them.
constexpr std::pair<ExpectKind, const char *> EXPECT_KEYS[] = {
    {ExpectKind::console, "console"},
    {ExpectKind::request, "request"},
    {ExpectKind::requests, "requests"},
    {ExpectKind::leds, "leds"},
    {ExpectKind::digits, "digits"},
    {ExpectKind::dip, "dip"},
    {ExpectKind::lcd_blank, "lcd_blank"},
    {ExpectKind::lcd_png, "lcd_png"},
    {ExpectKind::codec_recorded_seconds, "codec_recorded_seconds"},
    {ExpectKind::codec_played_seconds, "codec_played_seconds"},
    {ExpectKind::codec_played_wav, "codec_played_wav"},
    {ExpectKind::frames_read, "frames_read"},
    {ExpectKind::pc, "pc"},
    {ExpectKind::exit_status, "exit_status"},
};
// A new ExpectKind needs a row in EXPECT_KEYS and a case in value_of(). Without the row this line
// stops the build; the switch in value_of() would otherwise fall through and accept the key with
// its value unread.
static_assert(std::size(EXPECT_KEYS) == EXPECT_KIND_COUNT, "an expectation without a key");
constexpr std::pair<StepKind, const char *> STEP_KEYS[] = {
    {StepKind::expect_console, "expect_console"},
    {StepKind::send, "send"},
    {StepKind::wait, "wait"},
    {StepKind::press, "press"},
    {StepKind::dip, "dip"},
    {StepKind::expect, "expect"},
};
// The count is taken from StepKind::expect, so expect has to stay the last enumerator and the
// values have to run from 0 without gaps.
static_assert(std::size(STEP_KEYS) == static_cast<std::size_t>(StepKind::expect) + 1,
              "a step without a key");

// A plain search through the table, which has a dozen or so rows at most. A kind without a row
// gives "?" and never a null pointer, so callers can put the result straight into a std::string.
template <class Kind, std::size_t N>
const char *key_in(const std::pair<Kind, const char *> (&keys)[N], Kind kind)
{
    for (const auto &[k, key] : keys)
        if (k == kind)
            return key;
    return "?";
}

// The keys of a table, for a message: "console, request, ...".
template <class Kind, std::size_t N>
std::string key_list(const std::pair<Kind, const char *> (&keys)[N])
{
    std::string names;
    for (const auto &entry : keys)
        names += (names.empty() ? "" : ", ") + std::string(entry.second);
    return names;
}

} // namespace

const char *expect_key(ExpectKind kind)
{
    return key_in(EXPECT_KEYS, kind);
}

const char *step_key(StepKind kind)
{
    return key_in(STEP_KEYS, kind);
}

namespace
{

// The longest wait a step may ask for: a day of board time.
constexpr double MAX_SECONDS = 86400;
// A scenario file larger than this is no scenario (the factory one is 6 KiB).
constexpr std::uint64_t MAX_SCENARIO_BYTES = 1024 * 1024;

// A fault of the scenario at a line and key, "LINE: KEY: SENTENCE"; the file's name goes
// before it at the parser's door.
Error fault(int line, const std::string &key, const std::string &sentence)
{
    // The sentence is finished here. The callers further up hand the message on unchanged with
    // Error{r.message()}, so the line and key appear once, however deep in the file the fault
    // lies.
    return Error{std::to_string(line) + ": " + key + ": " + sentence};
}

int line_of(const toml::node &node)
{
    return static_cast<int>(node.source().begin.line);
}

int line_of(const toml::key &key)
{
    return static_cast<int>(key.source().begin.line);
}

// Where a key stands, for keeping a table's keys in the order written (toml++ sorts them).
std::pair<int, int> place_of(const toml::key &key)
{
    // Pairs compare the line first and then the column, so keys of an inline table, which share
    // one line, still sort as written.
    return {static_cast<int>(key.source().begin.line), static_cast<int>(key.source().begin.column)};
}

// Takes each value with its place and returns the values alone. The comparison looks only at the
// place, so T needs no ordering of its own, and the values are moved out rather than copied.
template <class T> std::vector<T> in_written_order(std::vector<std::pair<std::pair<int, int>, T>> v)
{
    std::stable_sort(v.begin(), v.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<T> out;
    for (auto &x : v)
        out.push_back(std::move(x.second));
    return out;
}

std::string type_name(const toml::node &node)
{
    switch (node.type()) {
    case toml::node_type::string:
        return "a string";
    case toml::node_type::integer:
        return "an integer";
    case toml::node_type::floating_point:
        return "a number";
    case toml::node_type::boolean:
        return "a boolean";
    case toml::node_type::array:
        return "an array";
    case toml::node_type::table:
        return "a table";
    default:
        return "a date or time";
    }
}

// Goes down the TOML tree, from parse() through tests(), test(), steps() and step() to
// expectations(), and passes down a key such as test[2].steps[3] that grows on the way, for the
// messages. Each reader returns a checked value or a fault; into() puts the value in its field and
// leaves only success or the fault to return. Between calls it holds nothing but the folder.
class Parser
{
  public:
    explicit Parser(std::string folder) : folder_(std::move(folder)) {}

    // Keys arrive in toml++'s sorted order, not the file's, so of two faults the one under the
    // alphabetically earlier key is reported: one in [board] comes before one in program, even if
    // written below it. Missing keys are looked for only after every present key has been read.
    Result<Scenario> parse(const toml::table &root)
    {
        Scenario s;
        bool have_program = false;
        for (auto &&[k, v] : root) {
            std::string key(k.str());
            if (auto r = top_level(key, line_of(k), v, s); !r)
                return Error{r.message()};
            have_program = have_program || key == "program";
        }
        if (!have_program)
            return fault(1, "program",
                         "missing: give the program's command line, such as "
                         "program = [\"vemo\"]");
        if (s.tests.empty())
            return fault(1, "test", "no [[test]] in the scenario");
        return s;
    }

  private:
    // One key of the file's top level into s.
    Result<void> top_level(const std::string &key, int key_line, const toml::node &v, Scenario &s)
    {
        if (key == "program") {
            s.program_line = line_of(v);
            return program(v, key).into(s.program);
        }
        if (key == "timeout")
            return seconds(v, key, false).into(s.timeout);
        if (key == "board")
            return options(v, key).into(s.board);
        // has_pc records that the table is there, whatever it holds. An empty [pc] therefore still
        // makes the runner start a PC App, and pc_line is kept because the runner names that line
        // when the start fails.
        if (key == "pc") {
            s.has_pc = true;
            s.pc_line = line_of(v);
            return options(v, key).into(s.pc);
        }
        if (key == "target") {
            s.has_target = true;
            s.target_line = line_of(v);
            return options(v, key).into(s.target);
        }
        if (key == "test")
            return tests(v, s);
        return fault(key_line, key, "unknown key (program, timeout, board, pc, target or test)");
    }

    // Works on the text of the path alone: the file need not exist and links are not followed.
    // With the folder tests/board, "../lcd.png" becomes tests/lcd.png, while "/tmp/lcd.png" stays
    // as it is.
    std::string path_of(const std::string &p) const
    {
        std::filesystem::path path(p);
        if (path.is_absolute())
            return p;
        return (std::filesystem::path(folder_) / path).lexically_normal().string();
    }

    // An empty string passes here. Keys for which it would mean nothing are read with text()
    // instead.
    Result<std::string> string(const toml::node &v, const std::string &key) const
    {
        if (!v.is_string())
            return fault(line_of(v), key, "must be a string, not " + type_name(v));
        return v.as_string()->get();
    }

    // A string that is not empty.
    Result<std::string> text(const toml::node &v, const std::string &key) const
    {
        auto t = string(v, key);
        if (t && t->empty())
            return fault(line_of(v), key, "is empty");
        return t;
    }

    // TOML keeps 2 and 2.0 apart as types; both are taken, so a wait of two seconds can be written
    // either way.
    Result<double> number(const toml::node &v, const std::string &key) const
    {
        if (v.is_integer())
            return static_cast<double>(v.as_integer()->get());
        if (v.is_floating_point())
            return v.as_floating_point()->get();
        return fault(line_of(v), key, "must be a number, not " + type_name(v));
    }

    // Seconds: above 0 (or 0 when allowed) and at most a day.
    Result<double> seconds(const toml::node &v, const std::string &key, bool zero_allowed) const
    {
        auto n = number(v, key);
        if (!n)
            return n;
        double s = *n;
        // TOML can write inf and nan as numbers. A nan is false in every comparison and would slip
        // past the range tests, so isfinite() has to be asked as well. 0 passes for wait but not
        // for timeout or within.
        if (!std::isfinite(s) || s < 0 || (s == 0 && !zero_allowed) || s > MAX_SECONDS)
            return fault(line_of(v), key,
                         std::string("must be seconds ") + (zero_allowed ? "from 0" : "above 0") +
                             " to 86400");
        return s;
    }

    // A byte: an integer or a string, decimal or 0x hexadecimal.
    Result<std::uint8_t> byte(const toml::node &v, const std::string &key) const
    {
        // An unquoted 0xA5 is already a TOML integer, so it takes the first branch, and the quoted
        // "0xA5" takes the second; both give 165. Values out of range, such as 256 or -1, and
        // other types fall through to the one fault below.
        if (v.is_integer()) {
            auto n = v.as_integer()->get();
            if (n >= 0 && n <= 255)
                return static_cast<std::uint8_t>(n);
        } else if (v.is_string()) {
            if (auto n = tobrin::base::parse_unsigned(v.as_string()->get(), 255,
                                                      tobrin::base::Radix::decimal_or_hex))
                return static_cast<std::uint8_t>(*n);
        }
        return fault(line_of(v), key, "must be a number from 0 to 255 (such as 165 or \"0xA5\")");
    }

    // An integer from min to max, else the sentence.
    Result<double> whole(const toml::node &v, const std::string &key, long long min, long long max,
                         const std::string &sentence) const
    {
        // The type is tested first because as_integer() is null for any other node; the two range
        // tests rely on that order. The result is a double since it goes into Expectation::number,
        // which also holds seconds.
        if (!v.is_integer() || v.as_integer()->get() < min || v.as_integer()->get() > max)
            return fault(line_of(v), key, sentence);
        return static_cast<double>(v.as_integer()->get());
    }

    Result<std::vector<std::string>> program(const toml::node &v, const std::string &key) const
    {
        const toml::array *a = v.as_array();
        if (!a || a->empty())
            return fault(line_of(v), key,
                         "must be a non-empty array of strings, such as [\"vemo\", \"-i\", "
                         "\"127.0.0.1\"]");
        std::vector<std::string> words;
        // Each word is reported at its own line, which matters when the array is spread over
        // several lines. Only the first word must not be empty; an empty argument after it is
        // kept.
        for (const auto &w : *a) {
            auto word = string(w, key);
            if (!word)
                return Error{word.message()};
            words.push_back(std::move(word).value());
        }
        // words[0] exists because an empty array was refused above. With the folder tests/board,
        // "../vemo" becomes tests/vemo, while "vemo" has no slash and stays a bare name.
        if (words[0].empty())
            return fault(line_of(v), key, "the program's name is empty");
        // A path with a folder in it starts from the scenario's folder; a bare name is found
        // when the scenario runs.
        if (words[0].find('/') != std::string::npos)
            words[0] = path_of(words[0]);
        return words;
    }

    // Turns an option's value into text. An integer written in hexadecimal comes out in decimal:
    // 0x10 gives "16".
    Result<std::string> option_value(const toml::node &v, const std::string &key) const
    {
        if (v.is_string())
            return v.as_string()->get();
        if (v.is_integer())
            return std::to_string(v.as_integer()->get());
        if (v.is_floating_point()) {
            // to_chars writes the shortest text that reads back as the same double, whatever the
            // locale, so 0.5 gives "0.5". That is at most 24 characters, so 32 bytes hold it. It
            // writes no terminating null, hence the string built up to r.ptr.
            char buf[32];
            auto r = std::to_chars(buf, buf + sizeof buf, v.as_floating_point()->get());
            return std::string(buf, r.ptr);
        }
        return fault(line_of(v), key, "must be a string or a number, not " + type_name(v));
    }

    // An option's values: none for a flag, one, or an array's.
    Result<void> option_values(const toml::node &value, const std::string &key,
                               NamedOption &o) const
    {
        // A boolean leaves the values empty whether it is true or false; options() then looks at
        // the boolean itself to decide if the flag is given.
        if (value.is_boolean())
            return {};
        const toml::array *a = value.as_array();
        if (!a) {
            // The empty slot is added first so that into() has a place to write. If the value is
            // refused the slot stays empty, but the fault ends the whole parse, so nobody sees it.
            o.values.emplace_back();
            return option_value(value, key).into(o.values.back());
        }
        // An array's items go through option_value() one by one, so numbers and strings may be
        // mixed: [1, "a"] gives "1" and "a". A boolean or a nested array as an item is refused
        // there.
        for (const auto &item : *a) {
            o.values.emplace_back();
            if (auto r = option_value(item, key).into(o.values.back()); !r)
                return r;
        }
        return {};
    }

    Result<std::vector<NamedOption>> options(const toml::node &v, const std::string &table) const
    {
        const toml::table *t = v.as_table();
        if (!t)
            return fault(line_of(v), table, "must be a table ([" + table + "])");
        std::vector<std::pair<std::pair<int, int>, NamedOption>> out;
        // Each option is collected with the place of its key, since the loop meets the options in
        // sorted order and the result has to be in written order.
        for (auto &&[k, value] : *t) {
            NamedOption o;
            o.name = std::string(k.str());
            o.line = line_of(k);
            std::string key = table + "." + o.name;
            if (o.name.empty() || o.name.starts_with("-"))
                return fault(o.line, key, "give the option's long name without the dashes");
            if (auto r = option_values(value, key, o); !r)
                return Error{r.message()};
            // A flag set to false, and an empty array, are not given.
            bool given = value.is_boolean() ? value.as_boolean()->get() : !o.values.empty();
            // An option set to an empty string is given, with one empty value; only false and []
            // drop out. The place is read from the key, so moving the option away in the same call
            // does no harm.
            if (given)
                out.emplace_back(place_of(k), std::move(o));
        }
        return in_written_order(std::move(out));
    }

    Result<void> tests(const toml::node &v, Scenario &s)
    {
        const toml::array *a = v.as_array();
        if (!a || !a->is_array_of_tables())
            return fault(line_of(v), "test", "must be tables: write each test as [[test]]");
        for (const auto &item : *a) {
            // Tests count from 1 in messages. A test is appended only once it has been read in
            // full, so the size plus one is the number of the one being read.
            std::string key = "test[" + std::to_string(s.tests.size() + 1) + "]";
            auto t = test(*item.as_table(), key);
            if (!t)
                return Error{t.message()};
            // Only the tests already accepted are compared, so of two tests with one name it is
            // the later whose line is reported.
            for (const auto &other : s.tests)
                if (other.name == t->name)
                    return fault(t->line, key + ".name",
                                 "'" + t->name + "' is the name of an earlier test too");
            s.tests.push_back(std::move(t).value());
        }
        return {};
    }

    // One key of a test into t.
    Result<void> test_key(const std::string &name, int key_line, const toml::node &v,
                          const std::string &key, Test &t)
    {
        if (name == "name")
            return text(v, key + ".name").into(t.name);
        if (name == "steps")
            return steps(v, key + ".steps").into(t.steps);
        if (name == "recover")
            return steps(v, key + ".recover").into(t.recover);
        return fault(key_line, key + "." + name, "unknown key (name, steps or recover)");
    }

    // The line is stored before the keys are read, because the faults for a missing name or
    // missing steps have no node of their own to point at and use the test's line. recover may be
    // left out.
    Result<Test> test(const toml::table &t, const std::string &key)
    {
        Test out;
        out.line = line_of(t);
        bool have_name = false, have_steps = false;
        for (auto &&[k, v] : t) {
            std::string name(k.str());
            if (auto r = test_key(name, line_of(k), v, key, out); !r)
                return Error{r.message()};
            have_name = have_name || name == "name";
            have_steps = have_steps || name == "steps";
        }
        if (!have_name)
            return fault(out.line, key + ".name", "missing: every test needs a name");
        if (!have_steps)
            return fault(out.line, key + ".steps", "missing: every test needs its steps");
        return out;
    }

    Result<std::vector<Step>> steps(const toml::node &v, const std::string &key)
    {
        const toml::array *a = v.as_array();
        if (!a)
            return fault(line_of(v), key, "must be an array of steps, such as [{ send = \"0\" }]");
        std::vector<Step> out;
        for (const auto &item : *a) {
            // Steps are numbered like the tests, from 1, and the array already keeps them in
            // written order. The number ends up in the key, as in test[2].steps[3].
            std::string k = key + "[" + std::to_string(out.size() + 1) + "]";
            const toml::table *t = item.as_table();
            if (!t)
                return fault(line_of(item), k,
                             "must be a table such as { send = \"0\" }, not " + type_name(item));
            auto s = step(*t, k);
            if (!s)
                return Error{s.message()};
            out.push_back(std::move(s).value());
        }
        return out;
    }

    // The keys of a step: its one action and its within.
    struct StepKeys {
        // Both pointers lead into the parsed TOML tree and own nothing. They hold as long as
        // parse_scenario() keeps its table, which outlasts the parse.
        const toml::node *action = nullptr;
        std::string action_name;
        const toml::node *within = nullptr;
    };

    // Besides the keys it returns, this sets the kind of the step, which action_of() and the check
    // of within depend on. The line of the step must already be set, for the fault of an empty
    // step.
    Result<StepKeys> step_keys(const toml::table &t, const std::string &key, Step &s) const
    {
        StepKeys keys;
        for (auto &&[k, v] : t) {
            std::string name(k.str());
            if (name == "within") {
                // Put aside without being read: whether within is allowed depends on the action,
                // which is certain only when all keys have been seen.
                keys.within = &v;
                continue;
            }
            bool known = false;
            for (const auto &[kind, step_name] : STEP_KEYS)
                if (name == step_name) {
                    known = true;
                    s.kind = kind;
                }
            if (!known)
                return fault(line_of(k), key + "." + name,
                             "unknown key (a step is one of " + key_list(STEP_KEYS) +
                                 ", with within)");
            // For { send = "0", press = 3 } the sorted order brings press first, so the message
            // says that press and send belong in two steps, and it points at the line of send.
            if (keys.action)
                return fault(line_of(k), key + "." + name,
                             "a step does one thing: " + keys.action_name + " and " + name +
                                 " belong in two steps");
            keys.action = &v;
            keys.action_name = name;
        }
        // A step that holds nothing but within also ends here, as it has no action.
        if (!keys.action)
            return fault(s.line, key, "empty step (give one of " + key_list(STEP_KEYS) + ")");
        return keys;
    }

    // The value of a step's action, by its kind.
    Result<void> action_of(Step &s, const toml::node &action, const std::string &key)
    {
        // expect_console needs a text that is not empty, because the runner's search would find an
        // empty one at once. send may be empty but must stay one line, since the runner sends each
        // text as one line.
        switch (s.kind) {
        case StepKind::expect_console:
            return text(action, key).into(s.text);
        case StepKind::send:
            if (auto r = string(action, key).into(s.text); !r)
                return r;
            if (s.text.find('\n') != std::string::npos)
                return fault(line_of(action), key, "one line, without a line end");
            return {};
        case StepKind::wait:
            return seconds(action, key, true).into(s.seconds);
        case StepKind::press:
        case StepKind::dip:
            return byte(action, key).into(s.value);
        case StepKind::expect:
            return expectations(action, key).into(s.expectations);
        }
        return {};
    }

    Result<Step> step(const toml::table &t, const std::string &key)
    {
        Step s;
        s.line = line_of(t);
        // The order matters: the keys give the kind, the kind decides how the value is read, and
        // only then can within be accepted or refused. The action is never null from here on, as
        // step_keys() fails without one.
        auto keys = step_keys(t, key, s);
        if (!keys)
            return Error{keys.message()};
        if (auto r = action_of(s, *keys->action, key + "." + keys->action_name); !r)
            return Error{r.message()};
        if (keys->within) {
            if (s.kind != StepKind::expect_console && s.kind != StepKind::expect)
                return fault(line_of(*keys->within), key + ".within",
                             "belongs to expect_console or expect, not to " + keys->action_name);
            // The optional is filled first so that *s.within is there to be written to. A step
            // without within leaves it empty, and the runner then uses DEFAULT_WITHIN.
            s.within.emplace();
            if (auto r = seconds(*keys->within, key + ".within", false).into(*s.within); !r)
                return Error{r.message()};
        }
        return s;
    }

    // Accepts an integer, a name from the device headers or a number in a string, and fills both
    // the number and its text. The text is kept as written for a string, but in decimal for an
    // integer: 0x80 is kept as "128".
    Result<Request> request(const toml::node &v, const std::string &key) const
    {
        Request r;
        if (v.is_integer()) {
            auto n = v.as_integer()->get();
            if (n < 0 || n > 0xffffffffLL)
                return fault(line_of(v), key, "must be a 32-bit request number");
            r.number = static_cast<std::uint32_t>(n);
            r.text = std::to_string(n);
            return r;
        }
        if (auto t = string(v, key).into(r.text); !t)
            return Error{t.message()};
        // Names are tried before numbers, across the devices in the order of TOBRIN_DEVICES; the
        // first device that knows the name settles it.
        for (const TobrinDevice &dev : TOBRIN_DEVICES)
            if (auto *named = tobrin_request_named(dev, r.text.data(), r.text.size())) {
                r.number = named->req;
                return r;
            }
        std::uint32_t n = 0;
        const char *b = r.text.data(), *e = b + r.text.size();
        // from_chars() knows no 0x prefix, so it is cut off here: "0x80" is read as "80" in base
        // 16 and gives 128. "0x" alone is too short to count as hexadecimal; read as decimal it
        // stops at the x and is refused.
        bool hex = r.text.size() > 2 && r.text[0] == '0' && (r.text[1] == 'x' || r.text[1] == 'X');
        auto res = std::from_chars(hex ? b + 2 : b, e, n, hex ? 16 : 10);
        // Reading must reach the end of the text, so "12ab" is refused though it begins with a
        // number. A minus sign and a number above 32 bits come back as an error in res.ec.
        if (r.text.empty() || res.ec != std::errc{} || res.ptr != e)
            return fault(line_of(v), key,
                         "'" + r.text +
                             "' is neither a request name of the device headers (such as "
                             "CODEC_REC_START) nor a request number");
        r.number = n;
        return r;
    }

    // requests: a non-empty array of them.
    Result<void> request_list(Expectation &e, const toml::node &value, const std::string &key) const
    {
        const toml::array *a = value.as_array();
        if (!a || a->empty())
            return fault(e.line, key, "must be a non-empty array of request names");
        for (const auto &item : *a) {
            e.requests.emplace_back();
            if (auto r = request(item, key).into(e.requests.back()); !r)
                return r;
        }
        return {};
    }

    // console: a pattern that the linear-time matcher takes.
    Result<void> pattern(Expectation &e, const toml::node &value, const std::string &key) const
    {
        if (auto r = string(value, key).into(e.text); !r)
            return r;
        // The pattern is tried while the file is read, so a bad one is reported with its line
        // before any board starts.
        if (const std::string why = console_pattern_error(e.text); !why.empty())
            return fault(e.line, key, "'" + e.text + "' is not a pattern vboard takes: " + why);
        return {};
    }

    // digits: four of them, digit 3 first, kept in capitals.
    Result<void> digits(Expectation &e, const toml::node &value, const std::string &key) const
    {
        if (auto r = string(value, key).into(e.text); !r)
            return r;
        // The length is checked as well as the characters, and both cases of A to F are taken:
        // "32-a" passes and is kept as "32-A".
        if (e.text.size() != 4 ||
            e.text.find_first_not_of("0123456789abcdefABCDEF-") != std::string::npos)
            return fault(e.line, key,
                         "must be four digits, digit 3 first: 0-9, A-F, or - for a blank "
                         "digit (such as \"3210\")");
        for (char &c : e.text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return {};
    }

    // The value of one expectation, by its kind.
    Result<void> value_of(Expectation &e, const toml::node &value, const std::string &key) const
    {
        // The kind decides which field of the expectation is filled: text, number, flag or
        // requests. A single request is stored as a list of one, in the same field as requests.
        switch (e.kind) {
        case ExpectKind::console:
            return pattern(e, value, key);
        case ExpectKind::request:
            e.requests.emplace_back();
            return request(value, key).into(e.requests.back());
        case ExpectKind::requests:
            return request_list(e, value, key);
        case ExpectKind::leds:
        case ExpectKind::dip:
            return byte(value, key).into(e.number);
        case ExpectKind::digits:
            return digits(e, value, key);
        case ExpectKind::lcd_blank:
            // false is a real expectation here, that the LCD is not blank, unlike a false option,
            // which counts as not given.
            if (!value.is_boolean())
                return fault(e.line, key, "must be true or false");
            e.flag = value.as_boolean()->get();
            return {};
        case ExpectKind::lcd_png:
        case ExpectKind::codec_played_wav:
            if (auto r = text(value, key).into(e.text); !r)
                return r;
            // The path is only made relative to the scenario's folder; whether the file exists is
            // not looked at here.
            e.text = path_of(e.text);
            return {};
        case ExpectKind::codec_recorded_seconds:
        case ExpectKind::codec_played_seconds:
            return seconds(value, key, true).into(e.number);
        case ExpectKind::frames_read:
            return whole(value, key, 0, LLONG_MAX, "must be a whole number of frames, 0 or more")
                .into(e.number);
        case ExpectKind::pc:
            return string(value, key).into(e.text);
        case ExpectKind::exit_status:
            return whole(value, key, 0, 255, "must be an exit status from 0 to 255").into(e.number);
        }
        return {};
    }

    // lcd_match: the share of dots that must match, for the lcd_png beside it.
    Result<void> lcd_match(const toml::node &match, const std::string &key,
                           std::vector<Expectation> &out) const
    {
        // Runs after all expectations of the step have been read, since it changes the lcd_png
        // among them and has to know that there is one.
        bool have_png = std::any_of(out.begin(), out.end(), [](const Expectation &e) {
            return e.kind == ExpectKind::lcd_png;
        });
        if (!have_png)
            return fault(line_of(match), key, "belongs beside lcd_png");
        auto share = number(match, key);
        if (!share)
            return Error{share.message()};
        // Written as a negated range so that nan, which fails both comparisons, is refused too. An
        // integer 1 is accepted and asks for every dot to match.
        if (!(*share > 0 && *share <= 1))
            return fault(line_of(match), key,
                         "must be a share above 0 and at most 1, such as 0.99");
        for (auto &e : out)
            if (e.kind == ExpectKind::lcd_png)
                e.share = *share;
        return {};
    }

    // One expectation by its key.
    Result<Expectation> expectation(const toml::key &k, const toml::node &value,
                                    const std::string &ekey) const
    {
        Expectation e;
        e.line = line_of(value);
        std::string name(k.str());
        bool known = false;
        // The kind has to be found before value_of() is called, which chooses its reader by it.
        // The list in the fault names lcd_match separately because it has no kind and no row in
        // EXPECT_KEYS.
        for (const auto &[kind, expect_name] : EXPECT_KEYS)
            if (name == expect_name) {
                e.kind = kind;
                known = true;
            }
        if (!known)
            return fault(line_of(k), ekey,
                         "unknown expectation (" + key_list(EXPECT_KEYS) + ", lcd_match)");
        if (auto r = value_of(e, value, ekey); !r)
            return Error{r.message()};
        return e;
    }

    Result<std::vector<Expectation>> expectations(const toml::node &v, const std::string &key)
    {
        const toml::table *t = v.as_table();
        if (!t)
            return fault(line_of(v), key, "must be a table such as { leds = \"0x0F\" }");
        std::vector<std::pair<std::pair<int, int>, Expectation>> found;
        const toml::node *match = nullptr;
        for (auto &&[k, value] : *t) {
            if (k.str() == "lcd_match") {
                // In sorted order lcd_match comes before lcd_png, so it is only remembered here
                // and applied once the expectations are complete.
                match = &value;
                continue;
            }
            auto e = expectation(k, value, key + "." + std::string(k.str()));
            if (!e)
                return Error{e.message()};
            found.emplace_back(place_of(k), std::move(e).value());
        }
        // The written order counts in the runner: the first expectation that fails gives the step
        // its message.
        std::vector<Expectation> out = in_written_order(std::move(found));
        if (match)
            if (auto r = lcd_match(*match, key + ".lcd_match", out); !r)
                return Error{r.message()};
        // Reached by an empty table. A table with only lcd_match has already failed above, for
        // want of an lcd_png.
        if (out.empty())
            return fault(line_of(v), key, "expects nothing: give at least one expectation");
        return out;
    }

    std::string folder_;
};

} // namespace

Result<Scenario> parse_scenario(const std::string &text, const std::string &path)
{
    // For "tests/factory.toml" the folder is tests. A bare "factory.toml" has no parent path, and
    // "." then stands for the current folder.
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty())
        folder = ".";
    toml::table root;
    // toml::parse() reports bad syntax by throwing; the exception is turned into an Error here, so
    // callers see syntax faults and faults of the format in the same way.
    try {
        root = toml::parse(text, path);
    } catch (const toml::parse_error &e) {
        return Error{path + ":" + std::to_string(e.source().begin.line) + ": " +
                     std::string(e.description())};
    }
    Parser parser(folder);
    auto s = parser.parse(root);
    // Completes the message: a fault such as "12: program: ..." gets the path and a colon before
    // it, as in "factory.toml:12: program: ...".
    if (!s)
        return Error{path + ":" + s.message()};
    s->path = path;
    s->folder = folder;
    return s;
}

Result<Scenario> load_scenario(const std::string &path)
{
    // A regular file of a scenario's size: a FIFO, a device (/dev/zero) or a folder is
    // refused before a byte is read.
    auto bytes = tobrin::base::read_input_file(path, MAX_SCENARIO_BYTES);
    if (!bytes)
        return Error{
            // The reader's own opening words are taken off, so the message does not say twice that
            // the file could not be read.
            path + ": cannot read the scenario: " +
            std::string(tobrin::base::without_prefix(bytes.message(), "cannot open the file"))};
    // The string is built from the byte range and not from a C string, so a null byte in the file
    // does not cut the text short.
    return parse_scenario(std::string(bytes->begin(), bytes->end()), path);
}

} // namespace vboard::scenario
