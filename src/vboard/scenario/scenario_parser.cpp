// The scenario file format: every key checked, every value typed, every path made relative
// to the scenario's folder; the first fault ends the parse with its file, line and key.
#include "scenario_parser.h"

#include "base/unsigned_number.h"
#include "tobrin/devices.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <toml++/toml.h>
#include <utility>

namespace vboard::scenario
{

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
static_assert(std::size(EXPECT_KEYS) == static_cast<std::size_t>(ExpectKind::exit_status) + 1,
              "an expectation without a key");
constexpr std::pair<StepKind, const char *> STEP_KEYS[] = {
    {StepKind::expect_console, "expect_console"},
    {StepKind::send, "send"},
    {StepKind::wait, "wait"},
    {StepKind::press, "press"},
    {StepKind::dip, "dip"},
    {StepKind::expect, "expect"},
};
static_assert(std::size(STEP_KEYS) == static_cast<std::size_t>(StepKind::expect) + 1,
              "a step without a key");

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

// Thrown inside the parser only, caught at its door.
struct Fault {
    int line;
    std::string key;
    std::string sentence;
};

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
    return {static_cast<int>(key.source().begin.line), static_cast<int>(key.source().begin.column)};
}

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

class Parser
{
  public:
    explicit Parser(std::string folder) : folder_(std::move(folder)) {}

    Scenario parse(const toml::table &root)
    {
        Scenario s;
        bool have_program = false;
        for (auto &&[k, v] : root) {
            std::string key(k.str());
            if (key == "program") {
                s.program = program(v, key);
                s.program_line = line_of(v);
                have_program = true;
            } else if (key == "timeout") {
                s.timeout = seconds(v, key, false);
            } else if (key == "board") {
                s.board = options(v, key);
            } else if (key == "pc") {
                s.has_pc = true;
                s.pc_line = line_of(v);
                s.pc = options(v, key);
            } else if (key == "test") {
                tests(v, s);
            } else {
                throw Fault{line_of(k), key, "unknown key (program, timeout, board, pc or test)"};
            }
        }
        if (!have_program)
            throw Fault{1, "program",
                        "missing: give the program's command line, such as "
                        "program = [\"vemo\"]"};
        if (s.tests.empty())
            throw Fault{1, "test", "no [[test]] in the scenario"};
        return s;
    }

  private:
    std::string path_of(const std::string &p) const
    {
        std::filesystem::path path(p);
        if (path.is_absolute())
            return p;
        return (std::filesystem::path(folder_) / path).lexically_normal().string();
    }

    std::string string(const toml::node &v, const std::string &key) const
    {
        if (!v.is_string())
            throw Fault{line_of(v), key, "must be a string, not " + type_name(v)};
        return v.as_string()->get();
    }

    double number(const toml::node &v, const std::string &key) const
    {
        if (v.is_integer())
            return static_cast<double>(v.as_integer()->get());
        if (v.is_floating_point())
            return v.as_floating_point()->get();
        throw Fault{line_of(v), key, "must be a number, not " + type_name(v)};
    }

    // Seconds: above 0 (or 0 when allowed) and at most a day.
    double seconds(const toml::node &v, const std::string &key, bool zero_allowed) const
    {
        double s = number(v, key);
        if (!std::isfinite(s) || s < 0 || (s == 0 && !zero_allowed) || s > MAX_SECONDS)
            throw Fault{line_of(v), key,
                        std::string("must be seconds ") + (zero_allowed ? "from 0" : "above 0") +
                            " to 86400"};
        return s;
    }

    // A byte: an integer or a string, decimal or 0x hexadecimal.
    std::uint8_t byte(const toml::node &v, const std::string &key) const
    {
        if (v.is_integer()) {
            auto n = v.as_integer()->get();
            if (n >= 0 && n <= 255)
                return static_cast<std::uint8_t>(n);
        } else if (v.is_string()) {
            if (auto n = tobrin::base::parse_unsigned(v.as_string()->get(), 255,
                                                      tobrin::base::Radix::decimal_or_hex))
                return static_cast<std::uint8_t>(*n);
        }
        throw Fault{line_of(v), key, "must be a number from 0 to 255 (such as 165 or \"0xA5\")"};
    }

    std::vector<std::string> program(const toml::node &v, const std::string &key) const
    {
        const toml::array *a = v.as_array();
        if (!a || a->empty())
            throw Fault{line_of(v), key,
                        "must be a non-empty array of strings, such as [\"vemo\", \"-i\", "
                        "\"127.0.0.1\"]"};
        std::vector<std::string> words;
        for (const auto &w : *a)
            words.push_back(string(w, key));
        if (words[0].empty())
            throw Fault{line_of(v), key, "the program's name is empty"};
        // A path with a folder in it starts from the scenario's folder; a bare name is found
        // when the scenario runs.
        if (words[0].find('/') != std::string::npos)
            words[0] = path_of(words[0]);
        return words;
    }

    std::string option_value(const toml::node &v, const std::string &key) const
    {
        if (v.is_string())
            return v.as_string()->get();
        if (v.is_integer())
            return std::to_string(v.as_integer()->get());
        if (v.is_floating_point()) {
            char buf[32];
            auto r = std::to_chars(buf, buf + sizeof buf, v.as_floating_point()->get());
            return std::string(buf, r.ptr);
        }
        throw Fault{line_of(v), key, "must be a string or a number, not " + type_name(v)};
    }

    std::vector<NamedOption> options(const toml::node &v, const std::string &table) const
    {
        const toml::table *t = v.as_table();
        if (!t)
            throw Fault{line_of(v), table, "must be a table ([" + table + "])"};
        std::vector<std::pair<std::pair<int, int>, NamedOption>> out;
        for (auto &&[k, value] : *t) {
            NamedOption o;
            o.name = std::string(k.str());
            o.line = line_of(k);
            std::string key = table + "." + o.name;
            if (o.name.empty() || o.name.starts_with("-"))
                throw Fault{o.line, key, "give the option's long name without the dashes"};
            if (value.is_boolean()) {
                if (!value.as_boolean()->get())
                    continue; // a flag set to false is not given
            } else if (const toml::array *a = value.as_array()) {
                for (const auto &item : *a)
                    o.values.push_back(option_value(item, key));
                if (o.values.empty())
                    continue;
            } else {
                o.values.push_back(option_value(value, key));
            }
            out.emplace_back(place_of(k), std::move(o));
        }
        return in_written_order(std::move(out));
    }

    void tests(const toml::node &v, Scenario &s)
    {
        const toml::array *a = v.as_array();
        if (!a || !a->is_array_of_tables())
            throw Fault{line_of(v), "test", "must be tables: write each test as [[test]]"};
        for (const auto &item : *a) {
            std::string key = "test[" + std::to_string(s.tests.size() + 1) + "]";
            Test t = test(*item.as_table(), key);
            for (const auto &other : s.tests)
                if (other.name == t.name)
                    throw Fault{t.line, key + ".name",
                                "'" + t.name + "' is the name of an earlier test too"};
            s.tests.push_back(std::move(t));
        }
    }

    Test test(const toml::table &t, const std::string &key)
    {
        Test out;
        out.line = line_of(t);
        bool have_name = false, have_steps = false;
        for (auto &&[k, v] : t) {
            std::string name(k.str());
            if (name == "name") {
                out.name = string(v, key + ".name");
                if (out.name.empty())
                    throw Fault{line_of(v), key + ".name", "is empty"};
                have_name = true;
            } else if (name == "steps") {
                out.steps = steps(v, key + ".steps");
                have_steps = true;
            } else if (name == "recover") {
                out.recover = steps(v, key + ".recover");
            } else {
                throw Fault{line_of(k), key + "." + name, "unknown key (name, steps or recover)"};
            }
        }
        if (!have_name)
            throw Fault{out.line, key + ".name", "missing: every test needs a name"};
        if (!have_steps)
            throw Fault{out.line, key + ".steps", "missing: every test needs its steps"};
        return out;
    }

    std::vector<Step> steps(const toml::node &v, const std::string &key)
    {
        const toml::array *a = v.as_array();
        if (!a)
            throw Fault{line_of(v), key, "must be an array of steps, such as [{ send = \"0\" }]"};
        std::vector<Step> out;
        for (const auto &item : *a) {
            std::string k = key + "[" + std::to_string(out.size() + 1) + "]";
            const toml::table *t = item.as_table();
            if (!t)
                throw Fault{line_of(item), k,
                            "must be a table such as { send = \"0\" }, not " + type_name(item)};
            out.push_back(step(*t, k));
        }
        return out;
    }

    Step step(const toml::table &t, const std::string &key)
    {
        Step s;
        s.line = line_of(t);
        const toml::node *action = nullptr;
        std::string action_name;
        const toml::node *within = nullptr;
        for (auto &&[k, v] : t) {
            std::string name(k.str());
            if (name == "within") {
                within = &v;
                continue;
            }
            bool known = false;
            for (const auto &[kind, step_name] : STEP_KEYS)
                if (name == step_name) {
                    known = true;
                    s.kind = kind;
                }
            if (!known)
                throw Fault{line_of(k), key + "." + name,
                            "unknown key (a step is one of " + key_list(STEP_KEYS) +
                                ", with within)"};
            if (action)
                throw Fault{line_of(k), key + "." + name,
                            "a step does one thing: " + action_name + " and " + name +
                                " belong in two steps"};
            action = &v;
            action_name = name;
        }
        if (!action)
            throw Fault{s.line, key, "empty step (give one of " + key_list(STEP_KEYS) + ")"};
        std::string akey = key + "." + action_name;
        switch (s.kind) {
        case StepKind::expect_console:
            s.text = string(*action, akey);
            if (s.text.empty())
                throw Fault{line_of(*action), akey, "is empty"};
            break;
        case StepKind::send:
            s.text = string(*action, akey);
            if (s.text.find('\n') != std::string::npos)
                throw Fault{line_of(*action), akey, "one line, without a line end"};
            break;
        case StepKind::wait:
            s.seconds = seconds(*action, akey, true);
            break;
        case StepKind::press:
        case StepKind::dip:
            s.value = byte(*action, akey);
            break;
        case StepKind::expect:
            s.expectations = expectations(*action, akey);
            break;
        }
        if (within) {
            if (s.kind != StepKind::expect_console && s.kind != StepKind::expect)
                throw Fault{line_of(*within), key + ".within",
                            "belongs to expect_console or expect, not to " + action_name};
            s.within = seconds(*within, key + ".within", false);
        }
        return s;
    }

    Request request(const toml::node &v, const std::string &key) const
    {
        Request r;
        if (v.is_integer()) {
            auto n = v.as_integer()->get();
            if (n < 0 || n > 0xffffffffLL)
                throw Fault{line_of(v), key, "must be a 32-bit request number"};
            r.number = static_cast<std::uint32_t>(n);
            r.text = std::to_string(n);
            return r;
        }
        r.text = string(v, key);
        for (const TobrinDevice &dev : TOBRIN_DEVICES)
            if (auto *named = tobrin_request_named(dev, r.text.data(), r.text.size())) {
                r.number = named->req;
                return r;
            }
        std::uint32_t n = 0;
        const char *b = r.text.data(), *e = b + r.text.size();
        bool hex = r.text.size() > 2 && r.text[0] == '0' && (r.text[1] == 'x' || r.text[1] == 'X');
        auto res = std::from_chars(hex ? b + 2 : b, e, n, hex ? 16 : 10);
        if (r.text.empty() || res.ec != std::errc{} || res.ptr != e)
            throw Fault{line_of(v), key,
                        "'" + r.text +
                            "' is neither a request name of the device headers (such as "
                            "CODEC_REC_START) nor a request number"};
        r.number = n;
        return r;
    }

    // The value of one expectation, by its kind.
    void value_of(Expectation &e, const toml::node &value, const std::string &key) const
    {
        switch (e.kind) {
        case ExpectKind::console:
            e.text = string(value, key);
            try {
                std::regex check(e.text);
            } catch (const std::regex_error &err) {
                throw Fault{e.line, key,
                            "'" + e.text + "' is not a regular expression: " + err.what()};
            }
            break;
        case ExpectKind::request:
            e.requests.push_back(request(value, key));
            break;
        case ExpectKind::requests: {
            const toml::array *a = value.as_array();
            if (!a || a->empty())
                throw Fault{e.line, key, "must be a non-empty array of request names"};
            for (const auto &r : *a)
                e.requests.push_back(request(r, key));
            break;
        }
        case ExpectKind::leds:
        case ExpectKind::dip:
            e.number = byte(value, key);
            break;
        case ExpectKind::digits:
            e.text = string(value, key);
            if (e.text.size() != 4 ||
                e.text.find_first_not_of("0123456789abcdefABCDEF-") != std::string::npos)
                throw Fault{e.line, key,
                            "must be four digits, digit 3 first: 0-9, A-F, or - for a blank "
                            "digit (such as \"3210\")"};
            for (char &c : e.text)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            break;
        case ExpectKind::lcd_blank:
            if (!value.is_boolean())
                throw Fault{e.line, key, "must be true or false"};
            e.flag = value.as_boolean()->get();
            break;
        case ExpectKind::lcd_png:
        case ExpectKind::codec_played_wav:
            e.text = string(value, key);
            if (e.text.empty())
                throw Fault{e.line, key, "is empty"};
            e.text = path_of(e.text);
            break;
        case ExpectKind::codec_recorded_seconds:
        case ExpectKind::codec_played_seconds:
            e.number = seconds(value, key, true);
            break;
        case ExpectKind::frames_read: {
            if (!value.is_integer() || value.as_integer()->get() < 0)
                throw Fault{e.line, key, "must be a whole number of frames, 0 or more"};
            e.number = static_cast<double>(value.as_integer()->get());
            break;
        }
        case ExpectKind::pc:
            e.text = string(value, key);
            break;
        case ExpectKind::exit_status:
            if (!value.is_integer() || value.as_integer()->get() < 0 ||
                value.as_integer()->get() > 255)
                throw Fault{e.line, key, "must be an exit status from 0 to 255"};
            e.number = static_cast<double>(value.as_integer()->get());
            break;
        }
    }

    std::vector<Expectation> expectations(const toml::node &v, const std::string &key)
    {
        const toml::table *t = v.as_table();
        if (!t)
            throw Fault{line_of(v), key, "must be a table such as { leds = \"0x0F\" }"};
        std::vector<std::pair<std::pair<int, int>, Expectation>> found;
        const toml::node *match = nullptr;
        bool have_png = false;
        for (auto &&[k, value] : *t) {
            std::string name(k.str());
            std::string ekey = key + "." + name;
            if (name == "lcd_match") {
                match = &value;
                continue;
            }
            Expectation e;
            e.line = line_of(value);
            bool known = false;
            for (const auto &[kind, expect_name] : EXPECT_KEYS)
                if (name == expect_name) {
                    e.kind = kind;
                    known = true;
                }
            if (!known)
                throw Fault{line_of(k), ekey,
                            "unknown expectation (" + key_list(EXPECT_KEYS) + ", lcd_match)"};
            value_of(e, value, ekey);
            have_png = have_png || e.kind == ExpectKind::lcd_png;
            found.emplace_back(place_of(k), std::move(e));
        }
        std::vector<Expectation> out = in_written_order(std::move(found));
        if (match) {
            if (!have_png)
                throw Fault{line_of(*match), key + ".lcd_match", "belongs beside lcd_png"};
            double share = number(*match, key + ".lcd_match");
            if (!(share > 0 && share <= 1))
                throw Fault{line_of(*match), key + ".lcd_match",
                            "must be a share above 0 and at most 1, such as 0.99"};
            for (auto &e : out)
                if (e.kind == ExpectKind::lcd_png)
                    e.share = share;
        }
        if (out.empty())
            throw Fault{line_of(v), key, "expects nothing: give at least one expectation"};
        return out;
    }

    std::string folder_;
};

} // namespace

ParseResult parse_scenario(const std::string &text, const std::string &path)
{
    ParseResult r;
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty())
        folder = ".";
    try {
        toml::table root = toml::parse(text, path);
        Parser parser(folder);
        Scenario s = parser.parse(root);
        s.path = path;
        s.folder = folder;
        r.scenario = std::move(s);
    } catch (const toml::parse_error &e) {
        r.error = path + ":" + std::to_string(e.source().begin.line) + ": " +
                  std::string(e.description());
    } catch (const Fault &f) {
        r.error = path + ":" + std::to_string(f.line) + ": " + f.key + ": " + f.sentence;
    }
    return r;
}

ParseResult load_scenario(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ParseResult r;
        r.error = path + ": cannot read the scenario: " + std::strerror(errno);
        return r;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parse_scenario(text.str(), path);
}

} // namespace vboard::scenario
